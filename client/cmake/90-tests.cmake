# One GoogleTest program for the core on the simulated desktop and the POSIX adapters. Tests of the
# GTK adapter (tests/gtk) and of the program (tests/program) bring their own targets, since they need a
# display, those of the Win32 adapters (tests/win) are built in the Windows tree only, and the cases of
# scripts/test's rule for a second try (tests/scripts) are a program of their own (94-second-try-test).
find_package(GTest REQUIRED)
include(GoogleTest)

file(GLOB_RECURSE test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
list(FILTER test_sources EXCLUDE REGEX "/tests/(gtk|program|scripts|win)/|/tests/delivery/zip_forge\\.cpp$|/tests/net/tls_test_server\\.cpp$")
if(WIN32)
  # The POSIX and network adapters and the build host's tools are Linux's own; their suites stay
  # there, and so do the suites that drive the core through the libcurl client against a loopback
  # TLS server.
  list(FILTER test_sources EXCLUDE REGEX "/tests/(posix|net|tools)/")
  list(FILTER test_sources EXCLUDE REGEX
       "/tests/(delivery/(update_download|resource_cache|online_requests)|framework/updater/updater_commands)_test\\.cpp$")
  set(wrenholm_test_adapters wrenholm_platform_sim wrenholm_zip_forge)
else()
  set(wrenholm_test_adapters wrenholm_platform_sim wrenholm_platform_posix wrenholm_zip_forge wrenholm_tls_test_server)
endif()

# The suites that start threads: their own (std::thread, std::async, ExecutorThreads, a pool in
# WorkerPoolSim::Mode::Threads), the client's (client_main's context thread, the single-instance
# listener, the thread with its own stack) or libcurl's and the loopback TLS server's. A ThreadSanitizer
# tree builds the test program from these and the helpers alone: a suite that stays on one thread
# gives it nothing to see, and compiling it there only costs time. A test file that starts a
# thread belongs in this list.
set(wrenholm_threaded_tests
  companions/recognize_command_test.cpp
  companions/speech_recognition_test.cpp
  delivery/online_requests_test.cpp
  delivery/resource_cache_test.cpp
  delivery/update_download_test.cpp
  framework/app_test.cpp
  framework/executor_threads_test.cpp
  framework/worker_pool_threads_test.cpp
  framework/command_router_test.cpp
  framework/updater/updater_commands_test.cpp
  net/http_client_curl_test.cpp
  posix/process_launcher_test.cpp
  posix/process_test.cpp
  posix/single_instance_test.cpp
  posix/startup_lock_test.cpp
  shell/widget_position_test.cpp
  sim/desktop_sim_test.cpp
  startup/startup_test.cpp)
if(WRENHOLM_TSAN)
  set(threaded_sources)
  foreach(file IN LISTS wrenholm_threaded_tests)
    list(APPEND threaded_sources ${CMAKE_CURRENT_SOURCE_DIR}/tests/${file})
  endforeach()
  # Helpers (every file not named *_test.cpp) stay: the threaded suites use them.
  list(FILTER test_sources EXCLUDE REGEX "_test\\.cpp$")
  list(APPEND test_sources ${threaded_sources})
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
  # start per test would cost more than the tests. Without Mono and Gecko: nothing here needs .NET or
  # Wine's HTML engine, and Wine would ask for them.
  # Each Wine test program gets a prefix, and so a Wine server, of its own, made once: programs of one
  # server share its desktop, and the first of them to start sets it up, on an X server or, for the
  # core suites (which need none), on none, leaving a later program's windows without one. For the
  # same reason the fixture waits for the server of the prefix's first boot to end.
  find_program(WRENHOLM_WINESERVER wineserver PATHS /usr/lib/wine REQUIRED)
  function(wrenholm_add_wine_prefix fixture)
    set(prefix ${CMAKE_BINARY_DIR}/${fixture})
    set(env "WINEPREFIX=${prefix};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
    # Wine's windows are left unmanaged: the suites run on a bare X server, and a managed window that is
    # hidden makes Wine wait up to two seconds for a withdrawal that only a window manager reports
    # (about two minutes of the Win32 suite's two and a half).
    add_test(NAME ${fixture} COMMAND sh -c
             "{ test -f '${prefix}/system.reg' || '${CMAKE_CROSSCOMPILING_EMULATOR}' wineboot -i; } && '${CMAKE_CROSSCOMPILING_EMULATOR}' reg add 'HKCU\\Software\\Wine\\X11 Driver' /v Managed /d N /f >/dev/null && '${WRENHOLM_WINESERVER}' -w")
    set_tests_properties(${fixture} PROPERTIES FIXTURES_SETUP ${fixture} LABELS core TIMEOUT 300 ENVIRONMENT "${env}")
    set(${fixture}_env "${env}" PARENT_SCOPE)
  endfunction()
  wrenholm_add_wine_prefix(wine_prefix)
  add_test(NAME wrenholm_tests COMMAND wrenholm_tests)
  set_tests_properties(wrenholm_tests PROPERTIES FIXTURES_REQUIRED wine_prefix LABELS core TIMEOUT 900
                       ENVIRONMENT "${wine_prefix_env}")
elseif(WRENHOLM_SANITIZE OR WRENHOLM_TSAN)
  # Under a sanitizer a process start costs a second or more, and one per test cost the ASan tree more
  # than its tests did; a few shards of the whole program keep both cores busy beside the GTK suites.
  # A failure still names its test in the shard's output.
  set(wrenholm_test_shards 4)
  math(EXPR last_shard "${wrenholm_test_shards} - 1")
  foreach(shard RANGE ${last_shard})
    add_test(NAME wrenholm_tests_shard_${shard} COMMAND wrenholm_tests)
    set_tests_properties(wrenholm_tests_shard_${shard} PROPERTIES LABELS core TIMEOUT 900
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${wrenholm_test_shards};GTEST_SHARD_INDEX=${shard}")
  endforeach()
else()
  gtest_discover_tests(wrenholm_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120 LABELS core)
endif()
