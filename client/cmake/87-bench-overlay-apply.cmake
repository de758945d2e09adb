# Overlay update yardstick: the whole installation of a 64 MiB / 4,000-file package from a loopback
# HTTPS server, timed with its peak memory; client/bench/overlay_apply_ratio.sh runs it against curl,
# unzip and sha256sum. Not part of the tests.
if(NOT WRENHOLM_BENCH)
  return()
endif()
add_executable(wrenholm_overlay_apply_bench ${CMAKE_CURRENT_SOURCE_DIR}/bench/overlay_apply/overlay_apply_bench.cpp)
target_include_directories(wrenholm_overlay_apply_bench PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(wrenholm_overlay_apply_bench PRIVATE
  wrenholm_tls_test_server wrenholm_core wrenholm_platform_posix wrenholm_platform_sim wrenholm_platform_net OpenSSL::SSL OpenSSL::Crypto)
