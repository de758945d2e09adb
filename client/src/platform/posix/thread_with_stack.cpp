#include "platform/posix/thread_with_stack.h"

#include <pthread.h>

#include "base/os_error.h"
#include "framework/thread_job.h"

namespace wrenholm {

namespace {

void* thread_main(void* raw) {
    auto* job = static_cast<ThreadJob*>(raw);
    // Named from inside, so the name is in place before the body runs; a failure changes nothing else.
    (void)::pthread_setname_np(::pthread_self(), job->name().substr(0, 15).c_str());
    job->run();
    return nullptr;
}

// Owns a pthread_attr_t for the length of one thread creation.
class ThreadAttributes {
public:
    ThreadAttributes() : rc_(::pthread_attr_init(&attributes_)) {}
    ~ThreadAttributes() {
        if (rc_ == 0) {
            ::pthread_attr_destroy(&attributes_);
        }
    }
    ThreadAttributes(const ThreadAttributes&) = delete;
    ThreadAttributes& operator=(const ThreadAttributes&) = delete;

    [[nodiscard]] int init_error() const { return rc_; }
    pthread_attr_t* get() { return &attributes_; }

private:
    pthread_attr_t attributes_{};
    int rc_;
};

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::string name, std::function<void()> body) {
    ThreadAttributes attributes;
    if (attributes.init_error() != 0) {
        return fail(os_error(attributes.init_error()));
    }
    if (int rc = ::pthread_attr_setstacksize(attributes.get(), stack_bytes); rc != 0) {
        return fail(os_error(rc));
    }
    ThreadJob job(std::move(name), std::move(body));
    pthread_t thread{};
    if (int rc = ::pthread_create(&thread, attributes.get(), thread_main, &job); rc != 0) {
        return fail(os_error(rc));
    }
    ::pthread_join(thread, nullptr);
    return job.outcome();
}

}  // namespace wrenholm
