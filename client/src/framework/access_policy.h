#pragma once

#include <string_view>

#include "base/result.h"

namespace wrenholm {

// Decides whether a page may call a command, before anything of the call's arguments is read. The
// caller is described by what the platform reports, never by the message: the label of the calling
// window and the URL of its top-frame document (local pages carry the desktop's local origin).
// A refusal carries the text the page's call is rejected with.
class AccessPolicy {
public:
    virtual ~AccessPolicy() = default;
    [[nodiscard]] virtual Result<void> check(std::string_view command, std::string_view window_label,
                                             std::string_view page_url) const = 0;
};

}  // namespace wrenholm
