/*
 * Starts a child process with posix_spawn. Two owning wrappers hold the spawn attributes and the
 * file actions for one call. spawn_process builds the null-terminated argument array, clears the
 * signal mask and sets every signal to its default action, optionally asks for a new process
 * group, and adds dup2 actions for the given streams. It then spawns with this process's environ.
 * Any nonzero code from a posix_spawn call becomes an OS error, and the wrappers destroy only what
 * they initialised.
 */
#include "platform/posix/spawn_process.h"

#include <signal.h>
#include <spawn.h>

#include "base/os_error.h"

// POSIX defines environ but does not require any header to declare it, so it is declared here.
extern char** environ;

namespace wrenholm {

namespace {

// Owns a posix_spawnattr_t for the length of one spawn.
class SpawnAttributes {
public:
    // ok_ records whether init succeeded, so the destructor destroys only an initialised object
    // and reset_signals reports ENOMEM instead of touching it.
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
        // The mask and default set take effect only through the flags set below. That setflags
        // call replaces any earlier flags, so reset_signals must run before join_new_group, which
        // reads the flags back and adds to them.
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
    // Does not check ok_; spawn_process calls it only after reset_signals has succeeded, and
    // reset_signals fails with ENOMEM when init did not.
    int join_new_group() {
        short flags = 0;
        if (int rc = ::posix_spawnattr_getflags(&attributes_, &flags); rc != 0) {
            return rc;
        }
        // A process group of 0 makes the child's group id equal to its own pid.
        if (int rc = ::posix_spawnattr_setpgroup(&attributes_, 0); rc != 0) {
            return rc;
        }
        return ::posix_spawnattr_setflags(&attributes_, static_cast<short>(flags | POSIX_SPAWN_SETPGROUP));
    }
    const posix_spawnattr_t* get() const { return &attributes_; }

private:
    posix_spawnattr_t attributes_{};
    bool ok_ = false;
};

// Owns a posix_spawn_file_actions_t: the child's standard streams, moved into place before exec.
// dup2 clears close-on-exec on the copy, so the originals can (and must) stay close-on-exec.
class SpawnFileActions {
public:
    SpawnFileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
    ~SpawnFileActions() {
        if (ok_) {
            ::posix_spawn_file_actions_destroy(&actions_);
        }
    }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;

    int redirect(const SpawnOptions& options) {
        if (!ok_) {
            return ENOMEM;
        }
        // The array index is the target descriptor: a stdout_fd of 7 becomes dup2(7, 1), and a
        // negative entry adds no action for that stream.
        const int sources[] = {options.stdin_fd, options.stdout_fd, options.stderr_fd};
        for (int target = 0; target < 3; ++target) {
            if (sources[target] < 0) {
                continue;
            }
            if (int rc = ::posix_spawn_file_actions_adddup2(&actions_, sources[target], target); rc != 0) {
                return rc;
            }
        }
        return 0;
    }
    const posix_spawn_file_actions_t* get() const { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
    bool ok_ = false;
};

}  // namespace

Result<pid_t> spawn_process(const std::string& path, const std::vector<std::string>& argv,
                            const SpawnOptions& options) {
    // posix_spawn takes non-const char pointers; they point into argv, which outlives the call,
    // and the trailing nullptr ends the list.
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        pointers.push_back(const_cast<char*>(arg.c_str()));
    }
    pointers.push_back(nullptr);
    SpawnAttributes attributes;
    // posix_spawn and its helpers return the error number rather than setting errno, so each rc
    // goes straight to os_error.
    if (int rc = attributes.reset_signals(); rc != 0) {
        return fail(os_error(rc));
    }
    if (options.own_process_group) {
        if (int rc = attributes.join_new_group(); rc != 0) {
            return fail(os_error(rc));
        }
    }
    SpawnFileActions actions;
    if (int rc = actions.redirect(options); rc != 0) {
        return fail(os_error(rc));
    }
    pid_t pid = 0;
    // Every descriptor of ours is close-on-exec, so the child inherits only its standard streams.
    if (int rc = ::posix_spawn(&pid, path.c_str(), actions.get(), attributes.get(), pointers.data(), environ);
        rc != 0) {
        return fail(os_error(rc));
    }
    // The child is not waited for; reaping it is left to the caller.
    return pid;
}

}  // namespace wrenholm
