# Speed goals are measured here, never by the tests: every client/bench/*.cpp goes into one Google
# Benchmark program, built with the rest but not run by CTest.
#
# Benchmarks run from the normal tree (client/bench/*.sh read build/release); a sanitizer tree
# would only build them to no use, so there they are left out unless asked for.
if(WRENHOLM_SANITIZE OR WRENHOLM_TSAN)
  set(wrenholm_bench_default OFF)
else()
  set(wrenholm_bench_default ON)
endif()
option(WRENHOLM_BENCH "Build the benchmarks and yardsticks of client/bench" ${wrenholm_bench_default})
if(NOT WRENHOLM_BENCH)
  return()
endif()
find_package(benchmark REQUIRED)

file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
if(bench_sources)
  add_executable(wrenholm_bench ${bench_sources})
  target_link_libraries(wrenholm_bench PRIVATE
    wrenholm_core wrenholm_frontend_assets wrenholm_test_frontend_assets
    PkgConfig::BROTLI benchmark::benchmark benchmark::benchmark_main)
endif()
