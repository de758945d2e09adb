# One GoogleTest program for the core on the simulated desktop and the POSIX adapters. Tests of the
# GTK adapter (tests/gtk) and of the program (tests/program) bring their own targets, since they need a
# display, and those of the Win32 adapters (tests/win) are built in the Windows tree only.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
list(FILTER test_sources EXCLUDE REGEX "/tests/(gtk|program|win)/")
add_executable(wrenholm_tests ${test_sources})
target_include_directories(wrenholm_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(wrenholm_tests PRIVATE
  WRENHOLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WRENHOLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
# Areas add their own test-only libraries (fixture tables and the like) to WRENHOLM_TEST_LIBS.
target_link_libraries(wrenholm_tests PRIVATE
  wrenholm_core wrenholm_platform_sim wrenholm_platform_posix ${WRENHOLM_TEST_LIBS}
  GTest::gtest GTest::gmock GTest::gtest_main)
gtest_discover_tests(wrenholm_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS core)
