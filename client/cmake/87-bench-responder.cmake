# Resource handler yardstick: event-loop time per request by the source that answers it, and over
# a replayed page load; client/bench/responder_ratio.sh runs it. Not part of the tests.
if(NOT WRENHOLM_BENCH)
  return()
endif()
add_executable(wrenholm_responder_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/responder/responder_bench.cpp)
target_include_directories(wrenholm_responder_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(wrenholm_responder_bench PRIVATE wrenholm_core wrenholm_platform_posix PkgConfig::BROTLI)
