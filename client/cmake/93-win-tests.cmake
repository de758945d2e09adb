# The Win32 adapters' suites, run under Wine in the Windows tree, in a Wine prefix of their own (see
# wrenholm_add_wine_prefix in 90-tests.cmake). One Wine start per program, on an Xvfb of its own: Wine creates no
# window, hidden or not, without an X server. The probe is a second program that the suites start as
# a later launch of the client would be; the child probe stands in for the programs the client
# starts.
if(NOT WIN32)
  return()
endif()
file(GLOB wrenholm_win_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/*.cpp)
add_executable(wrenholm_win_tests ${wrenholm_win_test_sources})
target_include_directories(wrenholm_win_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_link_libraries(wrenholm_win_tests PRIVATE wrenholm_platform_win ws2_32 GTest::gtest GTest::gmock GTest::gtest_main)

add_executable(wrenholm_win_launch_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/helpers/launch_probe.cpp)
target_link_libraries(wrenholm_win_launch_probe PRIVATE wrenholm_platform_win)
add_executable(wrenholm_win_child_probe ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/helpers/child_probe.cpp)
target_link_libraries(wrenholm_win_child_probe PRIVATE wrenholm_platform_win)
# The installer stand-in records how the update install started it.
add_executable(wrenholm_win_installer_standin ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/helpers/installer_standin.cpp)
target_link_libraries(wrenholm_win_installer_standin PRIVATE wrenholm_platform_win)
add_dependencies(wrenholm_win_tests wrenholm_win_launch_probe wrenholm_win_child_probe wrenholm_win_installer_standin
                 wrenholm-launcher)

find_program(WRENHOLM_XVFB_RUN xvfb-run REQUIRED)
add_test(NAME wrenholm_win_tests
         COMMAND ${WRENHOLM_XVFB_RUN} -a ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:wrenholm_win_tests>)
wrenholm_add_wine_prefix(wine_prefix_win)
set_tests_properties(wrenholm_win_tests PROPERTIES FIXTURES_REQUIRED wine_prefix_win LABELS core TIMEOUT 300
                     ENVIRONMENT "${wine_prefix_win_env}")

# Test bases for the fakes of WebView2's interfaces, made from the restored SDK's header.
set(webview2_stubs ${CMAKE_CURRENT_BINARY_DIR}/webview2-stubs/webview2_stubs.h)
set(webview2_stub_interfaces
    ICoreWebView2_22 ICoreWebView2Controller ICoreWebView2Environment ICoreWebView2WebResourceResponse
    ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2WebResourceRequest ICoreWebView2HttpRequestHeaders
    ICoreWebView2HttpHeadersCollectionIterator ICoreWebView2Deferral ICoreWebView2WebMessageReceivedEventArgs
    ICoreWebView2NavigationStartingEventArgs ICoreWebView2NavigationCompletedEventArgs
    ICoreWebView2NewWindowRequestedEventArgs ICoreWebView2PermissionRequestedEventArgs
    ICoreWebView2DownloadStartingEventArgs ICoreWebView2DownloadOperation ICoreWebView2ExecuteScriptResult
    ICoreWebView2ScriptException)
string(REPLACE ";" "\\;" webview2_stub_list "${webview2_stub_interfaces}")
add_custom_command(
  OUTPUT ${webview2_stubs}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${WRENHOLM_WEBVIEW2_INCLUDE}/WebView2.h -DOUTPUT=${webview2_stubs}
          "-DINTERFACES=${webview2_stub_list}" -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/webview2_stubs.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/webview2_stubs.cmake ${WRENHOLM_WEBVIEW2_INCLUDE}/WebView2.h
  COMMENT "Making test bases of the WebView2 interfaces")
target_sources(wrenholm_win_tests PRIVATE ${webview2_stubs})
target_include_directories(wrenholm_win_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/webview2-stubs)
