#include "platform/posix/spawn_process.h"

#include <signal.h>
#include <spawn.h>

#include "base/os_error.h"

extern char** environ;

namespace wrenholm {

namespace {

// Owns a posix_spawnattr_t for the length of one spawn.
class SpawnAttributes {
public:
    SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
    ~SpawnAttributes() {
        if (ok_) {
            ::posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    // A clean signal state: ignored signals (SIGPIPE, typically) would otherwise carry over.
    int reset_signals() {
        if (!ok_) {
            return ENOMEM;
        }
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        if (int rc = ::posix_spawnattr_setsigmask(&attributes_, &none); rc != 0) {
            return rc;
        }
        if (int rc = ::posix_spawnattr_setsigdefault(&attributes_, &all); rc != 0) {
            return rc;
        }
        return ::posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

}  // namespace

Result<pid_t> spawn_process(const std::string& path, const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    SpawnAttributes attributes;
    if (int rc = attributes.reset_signals(); rc != 0) {
        return fail(os_error(rc));
    }
    pid_t pid = 0;
    // Every descriptor of ours is close-on-exec, so the child inherits only standard input and output.
    if (int rc = ::posix_spawn(&pid, path.c_str(), nullptr, attributes.get(), pointers.data(), environ); rc != 0) {
        return fail(os_error(rc));
    }
    return pid;
}

}  // namespace wrenholm
