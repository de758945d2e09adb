#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GVariant GVariant;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace wrenholm::gtk_test {

// A D-Bus service on the session bus with a connection, main context and thread of its own, so that the
// code under test may call it synchronously from the loop thread. It records every method call.
class FakeBusService {
public:
    // Answers a call: the reply's tuple (a floating reference is fine), or nullptr for an empty reply.
    using MethodHandler = std::function<GVariant*(const std::string& method, GVariant* parameters)>;
    using PropertyGetter = std::function<GVariant*(const std::string& property)>;

    struct Call {
        std::string sender;
        std::string method;
        std::string parameters;  // g_variant_print
    };

    FakeBusService(std::string bus_name, std::string object_path, std::string introspection, MethodHandler methods,
                   PropertyGetter properties = nullptr);
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Whether the bus name is owned; waits for the answer.
    [[nodiscard]] bool owns_name();
    [[nodiscard]] std::vector<Call> calls() const;

private:
    void serve();

    std::string bus_name_;
    std::string object_path_;
    std::string introspection_;
    MethodHandler methods_;
    PropertyGetter properties_;

    mutable std::mutex mutex_;
    std::condition_variable settled_;
    bool name_settled_ = false;
    bool name_owned_ = false;
    std::vector<Call> calls_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

// A method call on the session bus made from the loop thread without blocking it: the loop is pumped
// until the answer comes. Returns the reply (owned by the caller) or nullptr with the error in `error`.
GVariant* call_on_session_bus(const std::string& destination, const std::string& path, const std::string& interface,
                              const std::string& method, GVariant* parameters, std::string& error);

}  // namespace wrenholm::gtk_test
