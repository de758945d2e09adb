# The program tests. The shipped pages are tried in wrenholm-launcher itself. wrenholm-smoke-client is the real program (run_linux_client, the same
# code paths as wrenholm-launcher) with a small test front end in place of frontend-online, whose
# pages report what they see on the console. wrenholm_smoke_tests starts it as a user would, under its
# own HOME and XDG folders (and its own Xvfb when DISPLAY is unset), and reads its load trace.
set(wrenholm_smoke_frontend_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/smoke-frontend)
wrenholm_asset_table(TARGET wrenholm_smoke_frontend_assets SOURCE_DIR ${wrenholm_smoke_frontend_dir}
                     FUNCTION smoke_frontend_assets)

add_executable(wrenholm-smoke-client ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/smoke_client_main.cpp)
target_link_libraries(wrenholm-smoke-client PRIVATE wrenholm_linux_client wrenholm_smoke_frontend_assets)

# The client answers only paths that the fixture's "release-source.json" lists; the record is checked
# like the shipped one, so that a fixture page added without it fails the build instead of the test.
file(GLOB_RECURSE wrenholm_smoke_frontend_files CONFIGURE_DEPENDS ${wrenholm_smoke_frontend_dir}/*)
set(wrenholm_smoke_release_stamp ${CMAKE_BINARY_DIR}/smoke-release-source.checked)
add_custom_command(
  OUTPUT ${wrenholm_smoke_release_stamp}
  COMMAND release_source_gen --check ${wrenholm_smoke_frontend_dir} --version ${PROJECT_VERSION}
  COMMAND ${CMAKE_COMMAND} -E touch ${wrenholm_smoke_release_stamp}
  DEPENDS release_source_gen ${wrenholm_smoke_frontend_files}
  COMMENT "Checking the smoke test front end's release-source.json"
  VERBATIM)
add_custom_target(wrenholm_smoke_release_source_check ALL DEPENDS ${wrenholm_smoke_release_stamp})

find_package(GTest REQUIRED)
file(GLOB wrenholm_smoke_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/*.cpp)
list(FILTER wrenholm_smoke_test_sources EXCLUDE REGEX "/smoke_client_main\\.cpp$")
add_executable(wrenholm_smoke_tests ${wrenholm_smoke_test_sources})
target_include_directories(wrenholm_smoke_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src
                           ${WRENHOLM_GENERATED_DIR})
target_compile_definitions(wrenholm_smoke_tests PRIVATE
  WRENHOLM_SMOKE_CLIENT="$<TARGET_FILE:wrenholm-smoke-client>" WRENHOLM_LAUNCHER="$<TARGET_FILE:wrenholm-launcher>"
  WRENHOLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
# XTest gives the tests a user's pointer and keyboard.
pkg_check_modules(WRENHOLM_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(wrenholm_smoke_tests PRIVATE PkgConfig::WRENHOLM_X11 PkgConfig::WRENHOLM_XTST GTest::gtest
                      GTest::gtest_main)
add_dependencies(wrenholm_smoke_tests wrenholm-smoke-client wrenholm-launcher)
add_test(NAME wrenholm_smoke_tests COMMAND wrenholm_smoke_tests)
set_tests_properties(wrenholm_smoke_tests PROPERTIES TIMEOUT 900
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/lsan.supp:print_suppressions=0")
