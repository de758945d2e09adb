#pragma once

// A program a test starts as a user would, inside a job that ends with the test: what the program writes
// to its standard error and output comes back through a pipe, and everything it starts stays in the job,
// so that a test can tell what it left behind.

#include <windows.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/unique_handle.h"

namespace wrenholm::test {

class ProgramInJob {
public:
    // `environment`: variables the program gets beside this process's own.
    explicit ProgramInJob(const std::filesystem::path& program, const std::vector<std::wstring>& arguments = {},
                          const std::vector<std::pair<std::wstring, std::wstring>>& environment = {}) {
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE read_end = nullptr;
        HANDLE write_end = nullptr;
        if (!CreatePipe(&read_end, &write_end, &inheritable, 1 << 16)) return;
        output_pipe_ = UniqueHandle(read_end);
        UniqueHandle child_output(write_end);
        SetHandleInformation(output_pipe_.get(), HANDLE_FLAG_INHERIT, 0);
        job_ = UniqueHandle(CreateJobObjectW(nullptr, nullptr));
        if (!job_) return;
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdError = child_output.get();
        startup.hStdOutput = child_output.get();
        std::vector<std::wstring> all{program.wstring()};
        all.insert(all.end(), arguments.begin(), arguments.end());
        std::wstring line = command_line(all);
        // The child takes the variables from this process's environment; no other thread starts programs.
        for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), value.c_str());
        PROCESS_INFORMATION info{};
        // Suspended until it is in the job, so that nothing it starts can escape it.
        const BOOL started = CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                                            nullptr, nullptr, &startup, &info);
        for (const auto& [name, value] : environment) SetEnvironmentVariableW(name.c_str(), nullptr);
        if (!started) return;
        process_ = UniqueHandle(info.hProcess);
        UniqueHandle thread(info.hThread);
        process_id_ = info.dwProcessId;
        AssignProcessToJobObject(job_.get(), process_.get());
        ResumeThread(thread.get());
    }
    ~ProgramInJob() {
        if (job_) TerminateJobObject(job_.get(), 1);
        if (process_) WaitForSingleObject(process_.get(), 30'000);
    }
    ProgramInJob(const ProgramInJob&) = delete;
    ProgramInJob& operator=(const ProgramInJob&) = delete;

    [[nodiscard]] bool started() const { return static_cast<bool>(process_); }
    [[nodiscard]] HANDLE process() const { return process_.get(); }
    [[nodiscard]] DWORD process_id() const { return process_id_; }

    // The job's count of processes: those running in it now, and all it ever held.
    [[nodiscard]] JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION counts{};
        QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &counts, sizeof counts, nullptr);
        return counts;
    }

    // What the program wrote to its standard error and output so far. Read as a test waits, so that a
    // program that writes much never blocks on a full pipe.
    const std::string& output() {
        if (!output_pipe_) return output_;
        DWORD available = 0;
        while (PeekNamedPipe(output_pipe_.get(), nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            std::string chunk(available, '\0');
            DWORD got = 0;
            if (!ReadFile(output_pipe_.get(), chunk.data(), available, &got, nullptr) || got == 0) break;
            output_.append(chunk, 0, got);
        }
        return output_;
    }

private:
    UniqueHandle job_;
    UniqueHandle process_;
    UniqueHandle output_pipe_;
    DWORD process_id_ = 0;
    std::string output_;
};

}  // namespace wrenholm::test
