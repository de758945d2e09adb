# Overlay packages are ZIP archives read in memory through libzip. The tests build their own
# archives with zlib.
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip zlib)
target_link_libraries(wrenholm_delivery PRIVATE PkgConfig::LIBZIP)
list(APPEND WRENHOLM_TEST_LIBS PkgConfig::LIBZIP)
