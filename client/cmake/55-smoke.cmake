# The program tests. The shipped pages are tried in wrenholm-launcher itself. wrenholm-smoke-client is the real program (run_linux_client, the same
# code paths as wrenholm-launcher) with a small test front end in place of frontend-online, whose
# pages report what they see on the console. wrenholm_smoke_tests starts it as a user would, under its
# own HOME and XDG folders (and its own Xvfb when DISPLAY is unset), and reads its load trace.
#
# Two test front ends are built in: tests/fixtures/smoke-frontend (the start-up road) and, when the
# variable WRENHOLM_SMOKE_FRONT_END is "companions", tests/fixtures/smoke-companions (the pet widget's
# commands and the downloads of the main window).
set(wrenholm_smoke_frontend_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/smoke-frontend)
set(wrenholm_smoke_companions_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/smoke-companions)
wrenholm_asset_table(TARGET wrenholm_smoke_frontend_assets SOURCE_DIR ${wrenholm_smoke_frontend_dir}
                     FUNCTION smoke_frontend_assets)
wrenholm_asset_table(TARGET wrenholm_smoke_companions_assets SOURCE_DIR ${wrenholm_smoke_companions_dir}
                     FUNCTION smoke_companions_assets)

add_executable(wrenholm-smoke-client ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/smoke_client_main.cpp)
target_link_libraries(wrenholm-smoke-client PRIVATE wrenholm_linux_client wrenholm_smoke_frontend_assets
                      wrenholm_smoke_companions_assets)

# The client answers only paths that a fixture's "release-source.json" lists; the record is checked
# like the shipped one, so that a fixture page added without it fails the build instead of the test.
foreach(fixture smoke-frontend smoke-companions)
  set(fixture_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/${fixture})
  file(GLOB_RECURSE fixture_files CONFIGURE_DEPENDS ${fixture_dir}/*)
  set(fixture_stamp ${CMAKE_BINARY_DIR}/${fixture}-release-source.checked)
  add_custom_command(
    OUTPUT ${fixture_stamp}
    COMMAND release_source_gen --check ${fixture_dir} --version ${PROJECT_VERSION}
    COMMAND ${CMAKE_COMMAND} -E touch ${fixture_stamp}
    DEPENDS release_source_gen ${fixture_files}
    COMMENT "Checking the ${fixture} test front end's release-source.json"
    VERBATIM)
  list(APPEND wrenholm_smoke_release_stamps ${fixture_stamp})
endforeach()
add_custom_target(wrenholm_smoke_release_source_check ALL DEPENDS ${wrenholm_smoke_release_stamps})

# The tests stand in for a file manager on the private session bus with the GTK tests' fake service.
find_package(GTest REQUIRED)
pkg_check_modules(WRENHOLM_GIO REQUIRED IMPORTED_TARGET gio-2.0)
file(GLOB wrenholm_smoke_test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/*.cpp)
list(FILTER wrenholm_smoke_test_sources EXCLUDE REGEX "/smoke_client_main\\.cpp$")
add_executable(wrenholm_smoke_tests ${wrenholm_smoke_test_sources} ${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/fake_bus_service.cpp)
target_include_directories(wrenholm_smoke_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src
                           ${WRENHOLM_GENERATED_DIR})
target_compile_definitions(wrenholm_smoke_tests PRIVATE
  WRENHOLM_SMOKE_CLIENT="$<TARGET_FILE:wrenholm-smoke-client>" WRENHOLM_LAUNCHER="$<TARGET_FILE:wrenholm-launcher>"
  WRENHOLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
# XTest gives the tests a user's pointer and keyboard.
pkg_check_modules(WRENHOLM_XTST REQUIRED IMPORTED_TARGET xtst)
target_link_libraries(wrenholm_smoke_tests PRIVATE PkgConfig::WRENHOLM_X11 PkgConfig::WRENHOLM_XTST PkgConfig::WRENHOLM_GIO
                      GTest::gtest GTest::gtest_main)
add_dependencies(wrenholm_smoke_tests wrenholm-smoke-client wrenholm-launcher)
add_test(NAME wrenholm_smoke_tests COMMAND wrenholm_smoke_tests)
set_tests_properties(wrenholm_smoke_tests PROPERTIES TIMEOUT 900
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/lsan.supp:print_suppressions=0")
