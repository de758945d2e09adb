# Overlay package yardstick: extraction and verification of a 64 MiB / 4,000-file package, timed
# with its peak memory; client/bench/overlay_package_ratio.sh runs it against unzip and sha256sum.
# Not part of the tests.
if(NOT WRENHOLM_BENCH)
  return()
endif()
add_executable(wrenholm_overlay_package_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/overlay_package/overlay_package_bench.cpp)
target_include_directories(wrenholm_overlay_package_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(wrenholm_overlay_package_bench PRIVATE wrenholm_zip_forge wrenholm_core wrenholm_platform_posix PkgConfig::LIBZIP)
