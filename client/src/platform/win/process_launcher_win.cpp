/*
 * Starts a child program with its standard input and output on named pipes that this process
 * drives with overlapped I/O, and lets a caller feed input and collect output under a byte cap, a
 * deadline and a stop token. start builds the pipes, a kill-on-close job and a suspended process,
 * then hands the pipe ends, the job and the process to ChildProcessWin. From its construction on,
 * that object keeps one overlapped read of the output in flight. Every wait, in write_input as in
 * wait, goes through wait_for, which takes in finished reads as they fire, so a child blocked on a
 * full output pipe never stalls its own input.
 */
#include "platform/win/process_launcher_win.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <vector>

#include "platform/win/command_line.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

// How often a wait looks at the stop token: a client on its way out waits at most this long.
constexpr DWORD kStopCheckMs = 100;
// Used both as the pipe buffer size and as the largest single write: 200 KB of input goes out as
// writes of 64, 64, 64 and 8 KB.
constexpr DWORD kPipeBufferBytes = 64 * 1024;

// Our end is the named server end, overlapped so that waits can time out; the child's end is an
// inheritable client handle it receives as a standard handle.
struct PipePair {
    UniqueHandle ours;   // overlapped
    UniqueHandle child;  // inheritable, synchronous
};

// child_reads picks the direction: true makes the pipe carry data to the child (its input), false
// carries data from it (its output). FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail when a pipe
// of that name already exists, and the limit of one instance lets only one client end open.
Result<PipePair> make_pipe(const std::wstring& name, bool child_reads) {
    PipePair pair;
    pair.ours.reset(CreateNamedPipeW(name.c_str(),
                                     (child_reads ? PIPE_ACCESS_OUTBOUND : PIPE_ACCESS_INBOUND) | FILE_FLAG_OVERLAPPED |
                                         FILE_FLAG_FIRST_PIPE_INSTANCE,
                                     PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, kPipeBufferBytes,
                                     kPipeBufferBytes, 0, nullptr));
    if (!pair.ours) return fail(last_win_error("CreateNamedPipeW").prefixed("pipe"));
    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
    // Opening the client end right after creation connects it to the single server instance, and
    // bInheritHandle lets CreateProcessW pass it on.
    pair.child.reset(CreateFileW(name.c_str(), child_reads ? GENERIC_READ : GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                                 0, nullptr));
    if (!pair.child) return fail(last_win_error("CreateFileW").prefixed("pipe"));
    return pair;
}

class ChildProcessWin final : public ChildProcess {
public:
    ChildProcessWin(ProcessLauncherWin::Clock clock, UniqueHandle job, UniqueHandle process, UniqueHandle input,
                    UniqueHandle output)
        : clock_(std::move(clock)), job_(std::move(job)), process_(std::move(process)), input_(std::move(input)),
          output_pipe_(std::move(output)), read_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          write_event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // The first read starts here, so output is taken in from its first byte even if the caller
        // writes input before it waits.
        start_read();
    }

    ~ChildProcessWin() override {
        // terminate comes first: once the job has killed the child its output end closes, the
        // pending read can complete, and cancel_read then waits for it, so the kernel no longer
        // writes into read_buffer_ after the object is gone.
        terminate();
        cancel_read();
    }

    [[nodiscard]] bool has_input() const override { return static_cast<bool>(input_); }

    Result<InputOutcome> write_input(std::string_view bytes, std::size_t output_cap, ProcessDeadline deadline,
                                     const CancelToken& stop) override {
        // Whatever the outcome, the input handle is closed at the end of the call, so the child
        // sees the end of its input and a second call fails here.
        if (!input_) return fail("the child's input is closed");
        Result<InputOutcome> outcome = InputOutcome::written;
        while (!bytes.empty()) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = write_event_.get();
            // The event is manual-reset and still signalled from the previous chunk, so it must be
            // cleared before each write.
            ResetEvent(write_event_.get());
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), kPipeBufferBytes));
            if (!WriteFile(input_.get(), bytes.data(), chunk, nullptr, &overlapped) && GetLastError() != ERROR_IO_PENDING) {
                outcome = closed_or_error(GetLastError());
                break;
            }
            // An immediate success and ERROR_IO_PENDING both end up here, since the event is
            // signalled when the write completes either way.
            const Waited waited = wait_for(write_event_.get(), output_cap, deadline, stop);
            if (waited != Waited::event) {
                // On a deadline or a stop the write is cancelled; it may still have finished
                // first, and GetOverlappedResult below tells which.
                CancelIoEx(input_.get(), &overlapped);
            }
            DWORD written = 0;
            // bWait TRUE blocks until the write has settled, so the OVERLAPPED on this stack is no
            // longer in use when the loop moves on.
            if (!GetOverlappedResult(input_.get(), &overlapped, &written, TRUE)) {
                const DWORD code = GetLastError();
                // A cancelled write reports ERROR_OPERATION_ABORTED; both a stop and a deadline
                // come out as deadline_passed.
                if (code == ERROR_OPERATION_ABORTED) {
                    outcome = InputOutcome::deadline_passed;
                } else {
                    outcome = closed_or_error(code);
                }
                break;
            }
            bytes.remove_prefix(written);
            // A write that completed as the deadline passed still counts; only bytes left over
            // make it a deadline outcome, so 10 of 10 bytes written at the deadline gives written.
            if (waited != Waited::event && !bytes.empty()) {
                outcome = InputOutcome::deadline_passed;
                break;
            }
        }
        input_.reset();
        return outcome;
    }

    Result<ChildExit> wait(std::size_t output_cap, ProcessDeadline deadline, const CancelToken& stop) override {
        // Output is awaited to its end first: the process can exit while bytes still sit in the
        // pipe, and only the end of the output shows that all of them arrived. Checking the cap on
        // each pass stops a flooding child as soon as its output passes the cap, without waiting
        // for the deadline.
        while (!output_closed_) {
            if (over_cap(output_cap)) return ChildExit{ExitOutcome::output_over_cap, capped(output_cap)};
            if (read_error_) return fail(*read_error_);
            // With a null handle, wait_for returns after each finished read; output that closes
            // just as the deadline passes still counts as complete.
            if (wait_for(nullptr, output_cap, deadline, stop) != Waited::event && !output_closed_) {
                return ChildExit{ExitOutcome::deadline_passed, capped(output_cap)};
            }
        }
        // Checked again, because the last read before the end of the output may have crossed the
        // cap or ended in an error.
        if (over_cap(output_cap)) return ChildExit{ExitOutcome::output_over_cap, capped(output_cap)};
        if (read_error_) return fail(*read_error_);
        // No read is pending once the output has closed, so this waits on the process handle
        // alone.
        if (wait_for(process_.get(), output_cap, deadline, stop) != Waited::event) {
            return ChildExit{ExitOutcome::deadline_passed, capped(output_cap)};
        }
        // The check just above means the output is within output_cap here, so it is returned
        // whole.
        return ChildExit{ExitOutcome::exited, std::move(output_)};
    }

    void terminate() override {
        if (!process_) return;
        // A zero wait that times out means the process is still running; the whole job is killed
        // and the process awaited, so it is gone when this returns.
        if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateJobObject(job_.get(), 1);
            WaitForSingleObject(process_.get(), INFINITE);
        }
    }

private:
    enum class Waited { event, deadline, stopped };

    // Waits for `handle` (or, when null, for nothing but the output), taking in the child's output as
    // it comes so that a child that writes before it reads never blocks.
    Waited wait_for(HANDLE handle, std::size_t output_cap, ProcessDeadline deadline, const CancelToken& stop) {
        // Each pass waits at most kStopCheckMs: with 250 ms left, the slices are 100, 100 and 50,
        // and a stop is seen between them.
        for (;;) {
            if (stop.cancelled()) return Waited::stopped;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_());
            if (left.count() <= 0) return Waited::deadline;
            std::array<HANDLE, 2> handles{};
            DWORD count = 0;
            if (handle != nullptr) handles[count++] = handle;
            // Only a read in flight is waited on; after a read finishes without a new one
            // starting, its manual-reset event stays signalled and would wake every wait at once.
            const bool reading = read_pending_;
            if (reading) handles[count++] = read_event_.get();
            const DWORD slice = static_cast<DWORD>(std::min<long long>(left.count(), kStopCheckMs));
            // With no handle and no pending read there is nothing to wait on, so the slice is
            // slept to keep checking the stop token and the deadline.
            const DWORD woke = count == 0 ? (Sleep(slice), WAIT_TIMEOUT)
                                          : WaitForMultipleObjects(count, handles.data(), FALSE, slice);
            if (woke == WAIT_TIMEOUT) continue;
            // A failed wait is reported as a passed deadline, so callers give up instead of
            // looping.
            if (woke == WAIT_FAILED) return Waited::deadline;
            // The caller's handle takes index 0 when it is given, so it wins when both are
            // signalled; the read event stays set and is handled on a later wait.
            const HANDLE fired = handles[woke - WAIT_OBJECT_0];
            if (fired == read_event_.get()) {
                finish_read(output_cap);
                // Waiting for output alone: any news of it ends the wait.
                if (handle == nullptr) return Waited::event;
                continue;
            }
            return Waited::event;
        }
    }

    // Loops only when ReadFile fails at once, and end_output then sets output_closed_, which ends
    // the loop. On an overlapped handle, an immediate success also signals read_event_, so both
    // success cases are finished through the event.
    void start_read() {
        while (output_pipe_ && !output_closed_) {
            read_overlapped_ = OVERLAPPED{};
            read_overlapped_.hEvent = read_event_.get();
            ResetEvent(read_event_.get());
            if (ReadFile(output_pipe_.get(), read_buffer_.data(), static_cast<DWORD>(read_buffer_.size()), nullptr,
                         &read_overlapped_) ||
                GetLastError() == ERROR_IO_PENDING) {
                read_pending_ = true;
                return;
            }
            end_output(GetLastError());
        }
    }

    void finish_read(std::size_t output_cap) {
        DWORD got = 0;
        read_pending_ = false;
        // bWait FALSE is enough here, because the event has fired and the read is complete.
        if (!GetOverlappedResult(output_pipe_.get(), &read_overlapped_, &got, FALSE)) {
            end_output(GetLastError());
            return;
        }
        output_.append(read_buffer_.data(), got);
        // Past the cap the rest does not matter; one byte more tells "over" from "exactly the cap".
        if (!over_cap(output_cap)) start_read();
    }

    // A broken pipe or end of file is the child closing its output normally; any other code is
    // kept in read_error_ and reported by the next wait.
    void end_output(DWORD code) {
        output_closed_ = true;
        if (code != ERROR_BROKEN_PIPE && code != ERROR_HANDLE_EOF) {
            read_error_ = win_error("ReadFile", code).prefixed("reading the child's output").message;
        }
    }

    // The kernel owns read_overlapped_ and read_buffer_ until the read completes, so after
    // cancelling it the call waits for that.
    void cancel_read() {
        if (!read_pending_) return;
        CancelIoEx(output_pipe_.get(), &read_overlapped_);
        DWORD got = 0;
        GetOverlappedResult(output_pipe_.get(), &read_overlapped_, &got, TRUE);
        read_pending_ = false;
    }

    // These codes mean the child has closed its input, which is an outcome rather than a failure;
    // any other code becomes an error.
    static Result<InputOutcome> closed_or_error(DWORD code) {
        if (code == ERROR_NO_DATA || code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) {
            return InputOutcome::closed_by_child;
        }
        return fail(win_error("WriteFile", code).prefixed("writing to the child"));
    }

    // Strictly greater: with a cap of 5, five bytes are within it and six are over.
    [[nodiscard]] bool over_cap(std::size_t cap) const { return output_.size() > cap; }
    // With a cap of 5 and 12 bytes taken in, the first 5 are returned.
    [[nodiscard]] std::string capped(std::size_t cap) const { return output_.substr(0, cap); }

    ProcessLauncherWin::Clock clock_;
    UniqueHandle job_;
    UniqueHandle process_;
    UniqueHandle input_;
    UniqueHandle output_pipe_;
    UniqueHandle read_event_;
    UniqueHandle write_event_;
    OVERLAPPED read_overlapped_{};
    std::array<char, 16 * 1024> read_buffer_{};
    // True while a ReadFile is in flight and the kernel owns read_overlapped_ and read_buffer_.
    bool read_pending_ = false;
    // Set once the output has ended or failed; no read starts after it.
    bool output_closed_ = false;
    std::optional<std::string> read_error_;
    // Everything read so far; it can run up to one buffer (16 KB) past the cap before reading
    // stops.
    std::string output_;
};

}  // namespace

ProcessLauncherWin::ProcessLauncherWin(Clock clock) : clock_(std::move(clock)) {}

Result<std::unique_ptr<ChildProcess>> ProcessLauncherWin::start(const ProcessCommand& command) {
    const std::wstring program = wide_from_utf8(command.program);
    // An absolute path means the program is never resolved against the current directory.
    if (!std::filesystem::path(program).is_absolute()) return fail("not an absolute program path: " + command.program);

    // The process id, the tick count and a per-launcher counter together keep names apart, even
    // for two launches in the same millisecond.
    const std::wstring stem = L"\\\\.\\pipe\\wrenholm-child-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(next_pipe_++);
    auto input = WRENHOLM_TRY_TAKE(make_pipe(stem + L"-in", true));
    auto output = WRENHOLM_TRY_TAKE(make_pipe(stem + L"-out", false));
    SECURITY_ATTRIBUTES inherit{.nLength = sizeof(SECURITY_ATTRIBUTES), .lpSecurityDescriptor = nullptr, .bInheritHandle = TRUE};
    // Standard error goes to NUL, opened inheritable so the child can receive it.
    UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                         OPEN_EXISTING, 0, nullptr));
    if (!null_device) return fail(last_win_error("CreateFileW").prefixed("NUL"));

    UniqueHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) return fail(last_win_error("CreateJobObjectW").prefixed("job object"));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the job's last handle kills every process in it, so destroying the ChildProcessWin
    // also ends whatever the child started.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        return fail(last_win_error("SetInformationJobObject").prefixed("job object"));
    }

    // bInheritHandle is TRUE in CreateProcessW below, but PROC_THREAD_ATTRIBUTE_HANDLE_LIST limits
    // inheritance to these three handles.
    std::array<HANDLE, 3> inherited{input.child.get(), output.child.get(), null_device.get()};
    SIZE_T attribute_bytes = 0;
    // This first call only reports the size a one-attribute list needs; it fails by design, so its
    // result is not checked.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attribute_bytes);
    std::vector<unsigned char> attribute_storage(attribute_bytes);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attribute_bytes)) {
        return fail(last_win_error("InitializeProcThreadAttributeList").prefixed("process attributes"));
    }
    const UniqueProcThreadAttributeList attribute_list(attributes);
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   sizeof(HANDLE) * inherited.size(), nullptr, nullptr)) {
        return fail(last_win_error("UpdateProcThreadAttribute").prefixed(command.program));
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input.child.get();
    startup.StartupInfo.hStdOutput = output.child.get();
    startup.StartupInfo.hStdError = null_device.get();
    startup.lpAttributeList = attributes;

    // The program path is also argument 0 of the command line.
    std::vector<std::wstring> all{program};
    for (const std::string& argument : command.arguments) all.push_back(wide_from_utf8(argument));
    std::wstring line = command_line(all);
    PROCESS_INFORMATION info{};
    // Suspended until it is in its job, so that nothing it starts can escape the job.
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
        return fail(last_win_error("CreateProcessW").prefixed(command.program));
    }
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    // A process that cannot join the job is killed while still suspended, so it never runs outside
    // the job.
    if (!AssignProcessToJobObject(job.get(), process.get())) {
        const Error error = last_win_error("AssignProcessToJobObject").prefixed("job object");
        TerminateProcess(process.get(), 1);
        return fail(error);
    }
    // Only now, inside the job, does the child's first thread start to run.
    ResumeThread(thread.get());
    return std::make_unique<ChildProcessWin>(clock_, std::move(job), std::move(process), std::move(input.ours),
                                             std::move(output.ours));
}

std::optional<std::string> ProcessLauncherWin::environment_variable(std::string_view name) const {
    const std::wstring wide_name = wide_from_utf8(name);
    // A size of 0 means the variable is not set, which gives none.
    const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
    if (needed == 0) return std::nullopt;
    std::wstring value(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
    // The second call returns the length without the null that the first call counted, so the
    // resize trims it off.
    value.resize(length);
    return utf8_from_wide(value);
}

}  // namespace wrenholm
