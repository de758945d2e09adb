/*
 * Turns a launch into the single text a hand-over carries and back, so the receiving client can
 * rebuild the working directory and argument list.
 */
#include "platform/win/handover_text.h"

namespace wrenholm {

std::string encode_handover_text(const LaunchArguments& launch) {
    std::string text = launch.cwd;
    for (const std::string& arg : launch.args) {
        text += '|';
        text += arg;
    }
    text += '\0';
    return text;
}

LaunchArguments decode_handover_text(std::string_view data) {
    data = data.substr(0, data.find('\0'));
    std::vector<std::string> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t bar = data.find('|', start);
        pieces.emplace_back(data.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    // The split loop pushes at least one piece even for empty data, so front() always exists;
    // "C:\a|prog|x" gives cwd "C:\a", args {"prog", "x"}.
    LaunchArguments launch{.cwd = std::move(pieces.front()), .args = {}};
    launch.args.assign(std::make_move_iterator(pieces.begin() + 1), std::make_move_iterator(pieces.end()));
    return launch;
}

}  // namespace wrenholm
