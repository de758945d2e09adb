#pragma once

#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace wrenholm::gtk_test {

// A plain HTTP/1.1 server on 127.0.0.1 for download tests: each path answers with a fixed content type
// and body, anything else with 404. One request per connection.
class LoopbackHttpServer {
public:
    struct Resource {
        std::string content_type;
        std::string body;
    };
    explicit LoopbackHttpServer(std::map<std::string, Resource> resources);
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    [[nodiscard]] std::string url(const std::string& path) const;

private:
    void serve();
    void answer(int client);

    std::map<std::string, Resource> resources_;
    int listener_ = -1;
    int stop_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
};

}  // namespace wrenholm::gtk_test
