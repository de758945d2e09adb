# Overlay packages are ZIP archives read in memory through libzip; zlib gives the CRC-32 of names.
# The tests build their own archives with zlib.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip zlib)
target_link_libraries(wrenholm_core PRIVATE PkgConfig::LIBZIP)
list(APPEND WRENHOLM_TEST_LIBS PkgConfig::LIBZIP)
