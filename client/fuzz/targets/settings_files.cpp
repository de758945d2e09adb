// The settings files of the application data folder ("mini_pos.json", "client-line.txt",
// "widget_image.txt"), whatever they hold when the client starts. The input is the three files'
// contents, separated by NUL bytes. Start-up and the commands that read them leave them as they
// were, except that the widget's place may be written anew once start-up has moved the widget onto
// a screen (then it reads back); and a widget position that reads back is written in a form that
// reads as the same place.

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <string>

#include "fuzz_support.h"
#include "shell/widget_position.h"
#include "sim_client.h"

using namespace wrenholm;

namespace {

constexpr const char* kNames[3] = {"mini_pos.json", "client-line.txt", "widget_image.txt"};

// The files as they are now (other parts of the client keep their own files beside them). A place
// written anew is the same file for this comparison as long as it reads back.
fuzz::FolderSnapshot settings_of(const std::filesystem::path& folder) {
    auto all = fuzz::snapshot_folder(folder);
    std::erase_if(all, [](const auto& entry) {
        return std::ranges::find(kNames, entry.first) == std::end(kNames);
    });
    if (const auto place = all.find(kNames[0]); place != all.end() && parse_widget_position(place->second)) {
        place->second = "(a place)";
    }
    return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = fuzz::as_text(data, size);
    std::string contents[3];
    for (auto& content : contents) {
        const auto end = std::min(text.find('\0'), text.size());
        content = std::string(text.substr(0, end));
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    if (const auto position = parse_widget_position(contents[0])) {
        const auto again = parse_widget_position(widget_position_json(*position));
        FUZZ_CHECK(again.has_value() && again->x == position->x && again->y == position->y);
    }

    fuzz::FolderSnapshot before;
    fuzz::SimClient client([&](const std::filesystem::path& folder) {
        for (int i = 0; i < 3; ++i) std::ofstream(folder / kNames[i], std::ios::binary) << contents[i];
        before = settings_of(folder);
    });
    const auto folder = client.data_dir();
    fuzz::check_unchanged(before, settings_of(folder), "start-up");
    (void)client.call("load_widget_image", Json::object(), "mini", fuzz::page_url_of("mini"));
    (void)client.call("get_client_line", Json::object(), "line-selector", fuzz::page_url_of("line-selector"));
    fuzz::check_unchanged(before, settings_of(folder), "reading the settings");
    return 0;
}
