// The user-dirs.dirs reader behind the download folder. Whatever the text, a folder it names is
// absolute, one line long and without a trailing slash (but for the root); and a folder written in
// xdg-user-dirs' own form (quoted, with backslash escapes) is read back as written.

#include <string>

#include "fuzz_support.h"
#include "platform/posix/xdg_dirs.h"

using namespace wrenholm;

namespace {

constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR";

void check_folder(const std::optional<std::filesystem::path>& folder) {
    if (!folder) return;
    const std::string& text = folder->native();
    FUZZ_CHECK(folder->is_absolute());
    FUZZ_CHECK(text.find('\n') == std::string::npos);
    FUZZ_CHECK(text == "/" || !text.ends_with('/'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);
    const std::filesystem::path home = "/home/fuzz";
    check_folder(parse_user_dir(bytes, kKey, home));

    // The input as one folder under the root, the way xdg-user-dirs writes one.
    const std::string_view name = bytes.substr(0, bytes.find('\n'));
    std::string line = std::string(kKey) + "=\"/";
    for (const char c : name) {
        if (c == '"' || c == '\\') line.push_back('\\');
        line.push_back(c);
    }
    line += "\"\n";
    const auto read = parse_user_dir(line, kKey, home);
    FUZZ_CHECK(read.has_value());
    check_folder(read);
    std::string expected = "/" + std::string(name);
    while (expected.size() > 1 && expected.ends_with('/')) expected.pop_back();
    FUZZ_CHECK(read->native() == expected);
    return 0;
}
