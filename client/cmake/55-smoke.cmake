# The program tests. The shipped pages are tried in wrenholm-launcher itself. wrenholm-smoke-client is the real program (run_linux_client, the same
# code paths as wrenholm-launcher) with a small test front end in place of frontend-online, whose
# pages report what they see on the console. wrenholm_smoke_tests starts it as a user would, under its
# own HOME and XDG folders (and its own Xvfb when DISPLAY is unset), and reads its load trace.
#
# Three test front ends are built in: tests/fixtures/smoke-frontend (the start-up road); when the
# variable WRENHOLM_SMOKE_FRONT_END is "companions", tests/fixtures/smoke-companions (the pet widget's
# commands and the downloads of the main window); and when it is "voice", the one below (the shipped
# widget's push-to-talk and the shipped classroom-tools float).
set(wrenholm_smoke_frontend_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/smoke-frontend)
set(wrenholm_smoke_companions_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/smoke-companions)
wrenholm_asset_table(TARGET wrenholm_smoke_frontend_assets SOURCE_DIR ${wrenholm_smoke_frontend_dir}
                     FUNCTION smoke_frontend_assets)
wrenholm_asset_table(TARGET wrenholm_smoke_companions_assets SOURCE_DIR ${wrenholm_smoke_companions_dir}
                     FUNCTION smoke_companions_assets)

# The "voice" front end, assembled in the build folder when CMake runs: the shipped front end, with the
# companions test's main page in place of its bootstrap page, the test's owner of the classroom tools
# (tests/fixtures/smoke-voice) in place of its online main page, and, added to the shipped widget and
# classroom-tools float pages, a script each that reports on the console what the page shows. The
# widget's push-to-talk and the float run there as they ship, with WRENHOLM_SMOKE_FRONT_END=voice.
# Files are rewritten only when their content changes, so that the table is rebuilt only then.
set(wrenholm_smoke_voice_dir ${CMAKE_CURRENT_BINARY_DIR}/smoke-voice)
set(voice_fixture_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixtures/smoke-voice)
set(voice_scratch ${CMAKE_CURRENT_BINARY_DIR}/smoke-voice-scratch)
file(GLOB_RECURSE voice_shipped_files CONFIGURE_DEPENDS RELATIVE ${WRENHOLM_FRONTEND_DIR} ${WRENHOLM_FRONTEND_DIR}/*)
set(voice_watched_pages pet-widget.html classroom-float.html)
list(REMOVE_ITEM voice_shipped_files desktop-bootstrap.html release-source.json index.html ${voice_watched_pages})
foreach(file IN LISTS voice_shipped_files)
  configure_file(${WRENHOLM_FRONTEND_DIR}/${file} ${wrenholm_smoke_voice_dir}/${file} COPYONLY)
endforeach()
set(voice_companions_files desktop-bootstrap.html main-page.js smoke-report.js)
foreach(file IN LISTS voice_companions_files)
  configure_file(${wrenholm_smoke_companions_dir}/${file} ${wrenholm_smoke_voice_dir}/${file} COPYONLY)
endforeach()
set(voice_fixture_files index.html classroom-owner.js smoke-widget-watch.js smoke-float-watch.js)
foreach(file IN LISTS voice_fixture_files)
  configure_file(${voice_fixture_dir}/${file} ${wrenholm_smoke_voice_dir}/${file} COPYONLY)
endforeach()
set(voice_watchers smoke-widget-watch.js smoke-float-watch.js)
foreach(page watcher IN ZIP_LISTS voice_watched_pages voice_watchers)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${WRENHOLM_FRONTEND_DIR}/${page})
  file(READ ${WRENHOLM_FRONTEND_DIR}/${page} voice_page)
  string(FIND "${voice_page}" "</body>" voice_body_end)
  if(voice_body_end EQUAL -1)
    message(FATAL_ERROR "frontend-online/${page} has no </body> to add the test's watcher before")
  endif()
  string(REPLACE "</body>" "<script src=\"/${watcher}\"></script>\n</body>" voice_page "${voice_page}")
  file(WRITE ${voice_scratch}/${page} "${voice_page}")
  configure_file(${voice_scratch}/${page} ${wrenholm_smoke_voice_dir}/${page} COPYONLY)
endforeach()
# A file gone from the shipped front end goes from here too.
set(voice_files ${voice_shipped_files} ${voice_companions_files} ${voice_fixture_files} ${voice_watched_pages})
file(GLOB_RECURSE voice_present RELATIVE ${wrenholm_smoke_voice_dir} ${wrenholm_smoke_voice_dir}/*)
foreach(file IN LISTS voice_present)
  if(NOT file IN_LIST voice_files AND NOT file STREQUAL "release-source.json")
    file(REMOVE ${wrenholm_smoke_voice_dir}/${file})
  endif()
endforeach()
# The record the client answers paths from: every file of the folder, in byte order.
list(SORT voice_files)
set(voice_entries "")
foreach(file IN LISTS voice_files)
  file(SHA256 ${wrenholm_smoke_voice_dir}/${file} voice_sum)
  list(APPEND voice_entries "    {\"file\": \"${file}\", \"sha256\": \"${voice_sum}\"}")
endforeach()
list(JOIN voice_entries ",\n" voice_entries)
file(WRITE ${voice_scratch}/release-source.json
     "{\n  \"version\": \"${PROJECT_VERSION}\",\n  \"edition\": \"online\",\n  \"files\": [\n${voice_entries}\n  ]\n}\n")
configure_file(${voice_scratch}/release-source.json ${wrenholm_smoke_voice_dir}/release-source.json COPYONLY)
wrenholm_asset_table(TARGET wrenholm_smoke_voice_assets SOURCE_DIR ${wrenholm_smoke_voice_dir}
                     FUNCTION smoke_voice_assets)

add_executable(wrenholm-smoke-client ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/smoke_client_main.cpp)
target_link_libraries(wrenholm-smoke-client PRIVATE wrenholm_linux_client wrenholm_smoke_frontend_assets
                      wrenholm_smoke_companions_assets wrenholm_smoke_voice_assets)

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
# The voice test runs the stand-in recogniser from its build setting.
add_dependencies(wrenholm_smoke_tests wrenholm-smoke-client wrenholm-launcher wrenholm-speech-standin)
add_test(NAME wrenholm_smoke_tests COMMAND wrenholm_smoke_tests)
# The longest suites start first (COST), so that a run on two cores does not end on one of them alone.
# A TIMEOUT only catches a suite that hangs: the sanitized suite on a loaded two-core machine has taken over
# 20 minutes, and every wait in it ends at its event.
set_tests_properties(wrenholm_smoke_tests PROPERTIES COST 300 TIMEOUT 3600 LABELS engine
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/lsan.supp:print_suppressions=0")
# The widget, its side bar, its drag and the classroom-tools float again under a window manager (openbox), which
# maps, places and frames windows as a desktop does (client/tests/scripts/with_window_manager.sh).
add_test(NAME wrenholm_smoke_tests_openbox
         COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/with_window_manager.sh $<TARGET_FILE:wrenholm_smoke_tests>
                 --gtest_filter=ShippedPages.TheMenusSideBarItemOpensTheWidgetAsASideBar:CompanionsProgram.AfterAnAutostartTheWidgetIsShownAloneAndItsCommandsAnswer:CompanionsProgram.TheClassroomToolsFloatOpensPulsesTakesCommandsAndCloses:CompanionsProgram.PushToTalkRecordsSendsTheRecordingAndShowsTheRecognisersAnswer:CompanionsProgram.OneClickAfterADragOpensTheWidgetsSideBar)
set_tests_properties(wrenholm_smoke_tests_openbox PROPERTIES COST 100 TIMEOUT 1800 LABELS engine
  ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/tests/gtk/lsan.supp:print_suppressions=0")
