// The real program under Wine, which has no WebView2 runtime: the configured windows cannot be built,
// and the program must end as any start-up that fails there ends.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "platform/win/command_line.h"
#include "platform/win/unique_handle.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

// A bound for the whole start and end of the program, not a pace.
constexpr DWORD kStartAndEnd = 120'000;

std::string read_available(HANDLE pipe) {
    std::string text;
    DWORD available = 0;
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, chunk.data(), available, &got, nullptr) || got == 0) break;
        text.append(chunk, 0, got);
    }
    return text;
}

TEST(Launcher, WithoutWebView2ItEndsWithTheSetupFailureAndLeavesNoProcess) {
    const std::wstring program = (test::program_dir() / L"wrenholm-launcher.exe").wstring();
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inheritable, 1 << 16));
    UniqueHandle error_output(read_end);
    UniqueHandle child_error(write_end);
    SetHandleInformation(error_output.get(), HANDLE_FLAG_INHERIT, 0);

    // Everything the program starts stays in this job: what is still in it after the program ended was
    // left behind.
    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    ASSERT_TRUE(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdError = child_error.get();
    startup.hStdOutput = child_error.get();
    startup.hStdInput = nullptr;
    std::wstring line = command_line({program});
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                               &startup, &info))
        << GetLastError();
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    child_error.reset();
    ASSERT_TRUE(AssignProcessToJobObject(job.get(), process.get()));
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    ASSERT_TRUE(QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                          sizeof accounting, nullptr));
    ASSERT_EQ(accounting.ActiveProcesses, 1U) << "the job counts what runs in it";
    ResumeThread(thread.get());

    ASSERT_EQ(WaitForSingleObject(process.get(), kStartAndEnd), WAIT_OBJECT_0) << "the program did not end";
    DWORD code = 0;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 101U);
    const std::string said = read_available(error_output.get());
    EXPECT_EQ(said.rfind("Failed to setup app: ", 0), 0U) << said;
    EXPECT_NE(said.find("WebView2"), std::string::npos) << said;

    ASSERT_TRUE(QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                          sizeof accounting, nullptr));
    EXPECT_EQ(accounting.ActiveProcesses, 0U);
}

}  // namespace
}  // namespace wrenholm
