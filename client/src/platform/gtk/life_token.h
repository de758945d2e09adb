#pragma once

#include <memory>

namespace wrenholm {

// Lets a native callback learn whether the object it belongs to survived a call out to a handler: the
// handler may close the window that owns it, and then nothing of the object may be touched again.
class LifeToken {
public:
    class Watch {
    public:
        explicit Watch(std::weak_ptr<const int> token) : token_(std::move(token)) {}
        [[nodiscard]] bool alive() const { return !token_.expired(); }

    private:
        std::weak_ptr<const int> token_;
    };

    LifeToken() = default;
    LifeToken(const LifeToken&) = delete;
    LifeToken& operator=(const LifeToken&) = delete;

    [[nodiscard]] Watch watch() const { return Watch(token_); }

private:
    std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

}  // namespace wrenholm
