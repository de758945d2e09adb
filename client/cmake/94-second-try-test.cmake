# scripts/test's rule for a second try (tests/scripts/second_try.sh), run on a small ctest project of
# its own (tests/scripts/second_try_test/) whose tests fail in each way the rule tells apart. The
# normal tree runs it; the sanitizer trees and the Windows tree would only run the same shell again.
if(WIN32 OR WRENHOLM_SANITIZE OR WRENHOLM_TSAN)
  return()
endif()
find_package(GTest REQUIRED)
set(second_try_test_dir ${CMAKE_CURRENT_SOURCE_DIR}/tests/scripts/second_try_test)
# The program tests' own child process helper and fixture, so that a client that dies of a signal is
# reported here exactly as there.
add_executable(second_try_cases ${second_try_test_dir}/second_try_cases.cpp
               ${CMAKE_CURRENT_SOURCE_DIR}/tests/program/child_process.cpp)
target_include_directories(second_try_cases PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR}/src
                           ${WRENHOLM_GENERATED_DIR})
target_compile_definitions(second_try_cases PRIVATE WRENHOLM_BINARY_DIR="${CMAKE_BINARY_DIR}")
target_link_libraries(second_try_cases PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME second_try_rule
         COMMAND ${second_try_test_dir}/run_cases.sh $<TARGET_FILE:second_try_cases> ${CMAKE_CURRENT_BINARY_DIR}/second_try_rule)
set_tests_properties(second_try_rule PROPERTIES LABELS core TIMEOUT 600)
