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
set_tests_properties(wrenholm_win_tests PROPERTIES FIXTURES_REQUIRED wine_prefix_win LABELS "core;engine" TIMEOUT 300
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
    ICoreWebView2ScriptException ICoreWebView2Controller4 ICoreWebView2Settings ICoreWebView2ContentLoadingEventArgs
    ICoreWebView2WebResourceRequestedEventArgs2)
string(REPLACE ";" "\\;" webview2_stub_list "${webview2_stub_interfaces}")
add_custom_command(
  OUTPUT ${webview2_stubs}
  COMMAND ${CMAKE_COMMAND} -DHEADER=${WRENHOLM_WEBVIEW2_INCLUDE}/WebView2.h -DOUTPUT=${webview2_stubs}
          "-DINTERFACES=${webview2_stub_list}" -P ${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/webview2_stubs.cmake
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/cmake/scripts/webview2_stubs.cmake ${WRENHOLM_WEBVIEW2_INCLUDE}/WebView2.h
  COMMENT "Making test bases of the WebView2 interfaces")
target_sources(wrenholm_win_tests PRIVATE ${webview2_stubs})
target_include_directories(wrenholm_win_tests PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/webview2-stubs)

# The stand-in WebView2 runtime (tests/win/webview2_standin): a WebView2Loader.dll of ours, made from the
# same test bases, that records what the program asks of WebView2 and raises the events a test drives.
# It lies in a folder of its own beside a copy of the program, never beside the program itself, so that
# nothing but the end-to-end tests (launcher_standin_win_test.cpp) ever loads it.
set(webview2_standin_dir ${CMAKE_CURRENT_BINARY_DIR}/webview2-standin)
add_library(wrenholm_webview2_standin SHARED
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/webview2_standin/standin_session.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/webview2_standin/standin_runtime.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/win/webview2_standin/standin.def ${webview2_stubs})
set_target_properties(wrenholm_webview2_standin PROPERTIES OUTPUT_NAME WebView2Loader PREFIX ""
                      RUNTIME_OUTPUT_DIRECTORY ${webview2_standin_dir} ARCHIVE_OUTPUT_DIRECTORY ${webview2_standin_dir})
target_include_directories(wrenholm_webview2_standin PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src
                           ${CMAKE_CURRENT_BINARY_DIR}/webview2-stubs)
target_compile_definitions(wrenholm_webview2_standin PRIVATE UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
target_link_libraries(wrenholm_webview2_standin PRIVATE wrenholm_webview2_sdk user32 ole32 uuid)
target_link_options(wrenholm_webview2_standin PRIVATE -static)
add_custom_command(OUTPUT ${webview2_standin_dir}/wrenholm-launcher.exe
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:wrenholm-launcher> ${webview2_standin_dir}/
                   DEPENDS wrenholm-launcher COMMENT "Copying the program beside the stand-in WebView2 runtime")
add_custom_target(wrenholm_standin_launcher DEPENDS ${webview2_standin_dir}/wrenholm-launcher.exe)
add_dependencies(wrenholm_win_tests wrenholm_webview2_standin wrenholm_standin_launcher)
# The end-to-end tests compare the answers with the front end's own files.
target_compile_definitions(wrenholm_win_tests PRIVATE WRENHOLM_FRONTEND_SOURCE="Z:${PROJECT_SOURCE_DIR}/frontend-online")
