#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace wrenholm {

// Pieces of the Desktop Entry format that the autostart entry needs.

// A command line for the Exec key from an argument vector. The program is always quoted; other
// arguments are quoted when they are empty or hold a reserved character. Inside quotes '"', '`', '$'
// and '\' are escaped with a backslash, and every '%' is doubled so that no field code appears.
// The result still needs string-value escaping (see escape_desktop_value) before it is written.
[[nodiscard]] std::string desktop_exec_line(const std::vector<std::string>& argv);
// The argument vector of an Exec command line (already string-unescaped); "%%" becomes "%".
Result<std::vector<std::string>> parse_desktop_exec_line(std::string_view exec);

// Escaping of a value of type string: '\' -> "\\", newline -> "\n", tab -> "\t", CR -> "\r", and a
// leading space -> "\s" (readers trim spaces around '=').
[[nodiscard]] std::string escape_desktop_value(std::string_view value);
[[nodiscard]] std::string unescape_desktop_value(std::string_view value);

// One line of an entry: a group header "[Name]", or "Key=Value" with blanks around '=' trimmed.
// Comments, blank lines and anything else give nothing.
struct DesktopLine {
    enum class Kind { Other, Group, Entry };
    Kind kind = Kind::Other;
    std::string name;   // the group's name or the key
    std::string value;  // raw (still escaped) value of an entry
};
[[nodiscard]] DesktopLine parse_desktop_line(std::string_view line);

// A boolean value as readers accept it: "true"/"1" or "false"/"0".
[[nodiscard]] std::optional<bool> parse_desktop_bool(std::string_view value);

// The lines of a text, without their line ends.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace wrenholm
