// The download-name sanitiser. The input is a URL, a line feed and a suggested name. Every name it
// makes is one usable file name: not empty, valid UTF-8 no longer than the system takes, none of the forbidden
// characters or control characters, no dot at either end; and the destination it picks
// lies directly in the download folder.

#include <filesystem>
#include <string>

#include "base/path_text.h"
#include "base/utf8.h"
#include "companions/download_names.h"
#include "fuzz_support.h"

using namespace wrenholm;

namespace {

void check_name(const std::string& name) {
    FUZZ_CHECK(!name.empty());
    FUZZ_CHECK(is_valid_utf8(name));
    FUZZ_CHECK(name_length(name) <= kMaxFileNameLength);
    for (const unsigned char c : name) {
        FUZZ_CHECK(c >= 0x20 && c != 0x7F);
        FUZZ_CHECK(std::string_view("\"'*/:<>?\\`|").find(static_cast<char>(c)) == std::string_view::npos);
    }
    // Spaces are trimmed before dots, so "a ." ends in a space; only the dots are sure to be gone.
    FUZZ_CHECK(name.front() != '.' && name.back() != '.');
    FUZZ_CHECK(fuzz::stays_inside(name));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto split = std::min(text.find('\n'), text.size());
    const std::string_view url = text.substr(0, split);
    const std::string_view suggested = split < text.size() ? text.substr(split + 1) : std::string_view();

    check_name(sanitize_file_name(text));
    const std::string replaced = replace_forbidden_chars(text);
    FUZZ_CHECK(replaced.size() == text.size());
    (void)download_file_name(url);
    FUZZ_CHECK(!download_display_name(url).empty());

    const std::filesystem::path folder = "/downloads";
    int asked = 0;
    const auto destination = unique_download_path(folder, url, suggested, [&](const std::filesystem::path& path) {
        FUZZ_CHECK(path.parent_path() == folder);
        return ++asked < 3;  // the first two choices are taken
    });
    FUZZ_CHECK(destination.parent_path() == folder);
    check_name(utf8_from_path(destination.filename()));
    return 0;
}
