# One GoogleTest program for the core on the simulated desktop and the POSIX adapters. Tests of the
# GTK adapter (tests/gtk) and of the program (tests/program) bring their own targets, since they need a
# display.
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
list(FILTER test_sources EXCLUDE REGEX "/tests/(gtk|program)/")
if(WIN32)
  # The POSIX and network adapters and the build host's tools are Linux's own; their suites stay
  # there, and so do the suites that drive the core through the libcurl client against a loopback
  # TLS server.
  list(FILTER test_sources EXCLUDE REGEX "/tests/(posix|net|tools)/")
  list(FILTER test_sources EXCLUDE REGEX
       "/tests/(delivery/(update_download|resource_cache|online_requests)|framework/updater/updater_commands)_test\\.cpp$")
  set(wrenholm_test_adapters wrenholm_platform_sim)
else()
  set(wrenholm_test_adapters wrenholm_platform_sim wrenholm_platform_posix)
endif()
add_executable(wrenholm_tests ${test_sources})
target_include_directories(wrenholm_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
target_compile_definitions(wrenholm_tests PRIVATE
  WRENHOLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}" WRENHOLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
# Areas add their own test-only libraries (fixture tables and the like) to WRENHOLM_TEST_LIBS.
target_link_libraries(wrenholm_tests PRIVATE
  wrenholm_core ${wrenholm_test_adapters} ${WRENHOLM_TEST_LIBS} PkgConfig::BROTLI
  GTest::gtest GTest::gmock GTest::gtest_main)
if(CMAKE_CROSSCOMPILING)
  # One run of the whole program under the toolchain's emulator (Wine for Windows): an emulator
  # start per test would cost more than the tests. Wine gets a prefix of the tree's own, made once.
  # Without Mono and Gecko: nothing here needs .NET or Wine's HTML engine, and Wine would ask for them.
  set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)
  set(wine_env "WINEPREFIX=${wine_prefix};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  add_test(NAME wine_prefix COMMAND sh -c "test -f '${wine_prefix}/system.reg' || '${CMAKE_CROSSCOMPILING_EMULATOR}' wineboot -i")
  set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine LABELS core TIMEOUT 300 ENVIRONMENT "${wine_env}")
  add_test(NAME wrenholm_tests COMMAND wrenholm_tests)
  set_tests_properties(wrenholm_tests PROPERTIES FIXTURES_REQUIRED wine LABELS core TIMEOUT 900 ENVIRONMENT "${wine_env}")
else()
  gtest_discover_tests(wrenholm_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS core)
endif()
