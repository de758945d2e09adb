#pragma once

#include <chrono>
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

// A D-Bus service on a session bus with a connection, main context and thread of its own, so that the
// code under test may call it synchronously from the loop thread. It records every method call. The
// bus is the one at `bus_address`, or this process's session bus when that is empty.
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
                   PropertyGetter properties = nullptr, std::string bus_address = {});
    ~FakeBusService();
    FakeBusService(const FakeBusService&) = delete;
    FakeBusService& operator=(const FakeBusService&) = delete;

    // Whether the bus name is owned; waits for the answer.
    [[nodiscard]] bool owns_name();
    [[nodiscard]] std::vector<Call> calls() const;
    // The calls once there are at least `count` of them, or those there are at the deadline.
    [[nodiscard]] std::vector<Call> wait_for_calls(std::size_t count, std::chrono::steady_clock::time_point deadline);

private:
    void serve();

    std::string bus_name_;
    std::string object_path_;
    std::string introspection_;
    std::string bus_address_;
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

// The file manager's interface that shows a file in its folder.
inline constexpr const char* kFileManagerInterface = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface></node>)";

}  // namespace wrenholm::gtk_test
