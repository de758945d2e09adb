#include "platform/posix/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/posix/unique_fd.h"

namespace wrenholm {

namespace {

class FileLockGuard final : public LockGuard {
public:
    explicit FileLockGuard(UniqueFd fd) : fd_(std::move(fd)) {}
    ~FileLockGuard() override {
        // Closing alone would release it; unlocking first keeps a descriptor inherited by a child
        // that has not exec'd yet from holding on to it.
        (void)::flock(fd_.get(), LOCK_UN);
    }

private:
    UniqueFd fd_;
};

}  // namespace

Result<std::unique_ptr<LockGuard>> acquire_file_lock(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) {
        return fail(last_os_error());
    }
    while (::flock(fd.get(), LOCK_EX) != 0) {
        if (errno != EINTR) {
            return fail(last_os_error());
        }
    }
    return std::make_unique<FileLockGuard>(std::move(fd));
}

}  // namespace wrenholm
