#include "platform/win/webview2_error.h"

#include <cstdint>
#include <string>

#include "platform/win/win_error.h"

namespace wrenholm {

Error webview2_error(std::string_view call, HRESULT status) {
    return win_error(static_cast<std::uint32_t>(status)).prefixed(std::string(call) + " failed");
}

}  // namespace wrenholm
