# Speed goals are measured here, never by the tests: every client/bench/*.cpp goes into one Google
# Benchmark program, built with the rest but not run by CTest.
find_package(benchmark REQUIRED)

file(GLOB bench_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/bench/*.cpp)
if(bench_sources)
  add_executable(wrenholm_bench ${bench_sources})
  target_link_libraries(wrenholm_bench PRIVATE
    wrenholm_core wrenholm_frontend_assets wrenholm_test_frontend_assets
    PkgConfig::BROTLI benchmark::benchmark benchmark::benchmark_main)
endif()
