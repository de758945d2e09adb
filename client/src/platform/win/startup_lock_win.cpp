/*
 * Serializes start-ups under one name. The named mutex is opened or created, waited for without a
 * time limit, and then kept held inside a guard.
 */
#include "platform/win/startup_lock_win.h"

#include <windows.h>

#include "platform/win/unique_handle.h"
#include "platform/win/wide_text.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

class MutexGuard final : public LockGuard {
public:
    explicit MutexGuard(UniqueHeldMutex mutex) : mutex_(std::move(mutex)) {}

private:
    UniqueHeldMutex mutex_;
};

}  // namespace

Result<std::unique_ptr<LockGuard>> acquire_startup_lock_win(const std::string& name) {
    const std::wstring wide_name = wide_from_utf8(name);
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, wide_name.c_str()));
    if (!mutex) return fail(last_win_error("CreateMutexW"));
    const DWORD waited = WaitForSingleObject(mutex.get(), INFINITE);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return fail(last_win_error("WaitForSingleObject"));
    // release() moves the handle out of the plain owner, so only the guard closes it, after
    // ReleaseMutex has given it back.
    return std::make_unique<MutexGuard>(UniqueHeldMutex(mutex.release()));
}

}  // namespace wrenholm
