#include "framework/window_placement.h"

#include <cstdint>
#include <limits>
#include <string_view>

#include "framework/window.h"

namespace wrenholm {

PhysicalPosition centred_position(const PhysicalRect& area, PhysicalSize outer) {
    auto axis = [](std::int32_t origin, std::uint32_t room, std::uint32_t length) -> std::int32_t {
        if (length >= room) return origin;
        const std::int64_t spot = std::int64_t{origin} + std::int64_t{(room - length) / 2};
        return spot > std::numeric_limits<std::int32_t>::max() ? std::numeric_limits<std::int32_t>::max()
                                                                : static_cast<std::int32_t>(spot);
    };
    return {axis(area.position.x, area.size.width, outer.width), axis(area.position.y, area.size.height, outer.height)};
}

std::string first_page_url(const std::string& local_origin, const WindowSpec& spec) {
    if (spec.url_is_external) return spec.url;
    std::string_view path = spec.url;
    if (path.starts_with('/')) path.remove_prefix(1);
    return local_origin + "/" + std::string(path);
}

}  // namespace wrenholm
