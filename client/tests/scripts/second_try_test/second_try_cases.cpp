// The tests that scripts/test's rule for a second try (tests/scripts/second_try.sh) is tried on, each
// failing as a real suite may fail: run_cases.sh picks them one by one in a small ctest project.
// Nothing else runs them.

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "program/program_fixture.h"

namespace wrenholm::program_test {
namespace {

// Skipped as a test that only runs as another test's child is.
TEST(SecondTryCases, IsSkipped) { GTEST_SKIP() << "runs only as a child of another test"; }

// Fails an expectation on its first run and passes on the next; SECOND_TRY_MARK names the file that
// marks a first run as done.
TEST(SecondTryCases, FailsItsFirstTryOnly) {
    const char* mark = std::getenv("SECOND_TRY_MARK");
    ASSERT_NE(mark, nullptr);
    const std::string this_try = std::filesystem::exists(mark) ? "second" : "first";
    std::ofstream{mark};
    EXPECT_EQ(this_try, "second") << "and the message the test adds";
}

TEST(SecondTryCases, FailsEveryTry) {
    const int sum = 1 + 1;
    EXPECT_EQ(sum, 3) << "and the message the test adds";
}

TEST(SecondTryCases, Aborts) { std::abort(); }

TEST(SecondTryCases, Traps) { std::raise(SIGTRAP); }

// A client that dies of a signal inside a program test: one test compares its exit status, as the
// program tests do, the other never looks at how it ended.
class SecondTryProgram : public ProgramTest {
protected:
    ChildProcess* crashing_client() {
        ChildProcess* client = launch("sh", {"-c", "kill -SEGV $$"});
        if (client != nullptr) {
            EXPECT_TRUE(client->read_to_end(deadline()));
        }
        return client;
    }
};

TEST_F(SecondTryProgram, TheClientDiesOfASignalAndTheTestComparesItsExitStatus) {
    ChildProcess* client = crashing_client();
    ASSERT_NE(client, nullptr);
    const auto status = client->wait(deadline());
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_status(*status), "exit code 0") << report(*client);
}

TEST_F(SecondTryProgram, TheClientDiesOfASignalAndTheTestNeverLooks) { ASSERT_NE(crashing_client(), nullptr); }

}  // namespace
}  // namespace wrenholm::program_test
