#include "platform/win/thread_with_stack_win.h"

#include <windows.h>

#include "framework/thread_job.h"
#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

// SetThreadDescription came with Windows 10 1607 and is missing from the toolchain's headers: looked up
// where the system has it, and the thread stays unnamed where it does not.
void name_this_thread(const std::string& name) {
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) return;
    const FARPROC found = GetProcAddress(kernel, "SetThreadDescription");
    if (found == nullptr) return;
    const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
    (void)set_description(GetCurrentThread(), wide_from_utf8(name).c_str());
}

DWORD WINAPI thread_main(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    // Named from inside, so the name is in place before the body runs; a failure changes nothing else.
    name_this_thread(job->name());
    job->run();
    return 0;
}

}  // namespace

Result<void> run_on_thread_with_stack_win(std::size_t stack_bytes, const std::string& name, std::function<void()> body) {
    ThreadJob job(name, std::move(body));
    // A reservation, not a commitment: the pages are taken as the stack grows, as for the main thread.
    UniqueHandle thread(
        CreateThread(nullptr, stack_bytes, &thread_main, &job, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
    if (!thread) return fail(last_win_error("CreateThread"));
    WaitForSingleObject(thread.get(), INFINITE);
    return job.outcome();
}

}  // namespace wrenholm
