// The Desktop Entry pieces behind the autostart entry. Any text read as an entry file gives lines
// whose Exec values either fail or give an argument vector that writes back to the same vector; and
// the input, cut into arguments at NUL bytes, goes through the whole road of the entry (the Exec line,
// its string escaping, the line of the file, and back) unchanged.

#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/posix/desktop_entry.h"

using namespace wrenholm;

namespace {

std::vector<std::string> cut_at_nul(std::string_view bytes) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const auto end = std::min(bytes.find('\0', start), bytes.size());
        pieces.emplace_back(bytes.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::as_text(data, size);

    for (const std::string_view line : split_lines(bytes)) {
        const DesktopLine parsed = parse_desktop_line(line);
        if (parsed.kind != DesktopLine::Kind::Entry) continue;
        FUZZ_CHECK(!parsed.name.empty());
        if (const auto argv = parse_desktop_exec_line(unescape_desktop_value(parsed.value))) {
            const auto again = parse_desktop_exec_line(desktop_exec_line(*argv));
            FUZZ_CHECK(again.has_value() && *again == *argv);
        }
        (void)parse_desktop_bool(parsed.value);
    }

    FUZZ_CHECK(unescape_desktop_value(escape_desktop_value(bytes)) == bytes);

    const std::vector<std::string> argv = cut_at_nul(bytes);
    const std::string written = "Exec=" + escape_desktop_value(desktop_exec_line(argv));
    const auto lines = split_lines(written);
    FUZZ_CHECK(lines.size() == 1);
    const DesktopLine read = parse_desktop_line(lines.front());
    FUZZ_CHECK(read.kind == DesktopLine::Kind::Entry && read.name == "Exec");
    const auto read_argv = parse_desktop_exec_line(unescape_desktop_value(read.value));
    FUZZ_CHECK(read_argv.has_value() && *read_argv == argv);
    return 0;
}
