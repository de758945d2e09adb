# Start-up yardstick: the smallest GTK 3 + WebKitGTK program that shows the bootstrap page from the
# embedded table, and the launcher that stamps the exec time. client/bench/startup_ratio.sh and
# cold_load_ratio.sh time them against the client; nothing here is part of the tests. Built only
# where WebKitGTK 4.1 is.
if(NOT WRENHOLM_BENCH)
  return()
endif()
pkg_check_modules(WEBKIT_REFERENCE IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1)
if(WEBKIT_REFERENCE_FOUND)
  add_executable(wrenholm_minimal_webkit ${CMAKE_CURRENT_SOURCE_DIR}/bench/webkit_reference/minimal_webkit.cpp)
  target_link_libraries(wrenholm_minimal_webkit PRIVATE wrenholm_core wrenholm_frontend_assets wrenholm_platform_gtk
                        PkgConfig::WEBKIT_REFERENCE)

  add_executable(wrenholm_exec_with_t0 ${CMAKE_CURRENT_SOURCE_DIR}/bench/webkit_reference/exec_with_t0.cpp)

  # Preloaded into the reference by client/bench/cold_load_ratio.sh: the maker's hosts resolve to a
  # server on 127.0.0.1.
  add_library(wrenholm_loopback_resolver MODULE ${CMAKE_CURRENT_SOURCE_DIR}/bench/webkit_reference/loopback_resolver.cpp)
  target_link_libraries(wrenholm_loopback_resolver PRIVATE ${CMAKE_DL_LIBS})
else()
  message(STATUS "webkit2gtk-4.1 not found: the start-up yardstick wrenholm_minimal_webkit is not built")
endif()
