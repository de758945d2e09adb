// The real program under Wine, which has no WebView2 runtime: the configured windows cannot be built,
// and the program must end as any start-up that fails there ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "win/program_in_job.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

// A bound for the whole start and end of the program, not a pace.
constexpr DWORD kStartAndEnd = 120'000;

TEST(Launcher, WithoutWebView2ItEndsWithTheSetupFailureAndLeavesNoProcess) {
    // Everything the program starts stays in the job: what is still in it after the program ended was
    // left behind.
    test::ProgramInJob program(test::program_dir() / L"wrenholm-launcher.exe");
    ASSERT_TRUE(program.started()) << GetLastError();
    ASSERT_EQ(WaitForSingleObject(program.process(), kStartAndEnd), WAIT_OBJECT_0) << "the program did not end";
    DWORD code = 0;
    GetExitCodeProcess(program.process(), &code);
    EXPECT_EQ(code, 101U);
    const std::string said = program.output();
    EXPECT_EQ(said.rfind("Failed to setup app: ", 0), 0U) << said;
    EXPECT_NE(said.find("WebView2"), std::string::npos) << said;

    const auto counts = program.accounting();
    EXPECT_GE(counts.TotalProcesses, 1U) << "the job counts what ran in it";
    EXPECT_EQ(counts.ActiveProcesses, 0U);
}

}  // namespace
}  // namespace wrenholm
