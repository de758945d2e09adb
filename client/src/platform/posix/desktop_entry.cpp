/*
 * Builds and parses the Exec command line and string values of a Desktop Entry file, and splits
 * its text into group headers and key-value lines. Writing runs argv through desktop_exec_line and
 * then escape_desktop_value. Reading runs split_lines, parse_desktop_line, unescape_desktop_value
 * and parse_desktop_exec_line, and each reading step undoes its matching writing step. The
 * functions keep no state and can be called in any order.
 */
#include "platform/posix/desktop_entry.h"

namespace wrenholm {

namespace {

// An argument holding any of these characters is written inside double quotes, so "a b" comes out
// as "\"a b\"" and stays one argument.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// "50%" becomes "50%%", which parse_desktop_exec_line turns back into "50%". This holds inside and
// outside quotes.
void append_escaping_percent(std::string& out, char c) {
    out.push_back(c);
    if (c == '%') {
        out.push_back('%');
    }
}

void append_quoted(std::string& out, std::string_view arg) {
    out.push_back('"');
    for (const char c : arg) {
        // Only these four need a backslash once inside quotes; a space or ';' is already protected
        // by the quotes. For example, say "hi" becomes "say \"hi\"".
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            out.push_back('\\');
        }
        append_escaping_percent(out, c);
    }
    out.push_back('"');
}

std::string_view trim_left(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    return text;
}

std::string_view trim_right(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

}  // namespace

std::string desktop_exec_line(const std::vector<std::string>& argv) {
    std::string out;
    for (std::size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            out.push_back(' ');
        }
        const std::string& arg = argv[i];
        // An empty argument is quoted so it is written as "" and survives as an argument instead
        // of vanishing between the separators. For example, {"/usr/bin/app", "--x", ""} gives
        // "\"/usr/bin/app\" --x \"\"".
        if (i == 0 || arg.empty() || arg.find_first_of(kReserved) != std::string::npos) {
            append_quoted(out, arg);
        } else {
            for (const char c : arg) {
                append_escaping_percent(out, c);
            }
        }
    }
    return out;
}

// Runs of blanks outside quotes separate arguments. A quote only toggles quoting and may sit
// mid-argument, so a"b c"d gives the single argument "ab cd". An empty or all-blank line gives an
// empty vector.
Result<std::vector<std::string>> parse_desktop_exec_line(std::string_view exec) {
    std::vector<std::string> argv;
    std::size_t i = 0;
    while (i < exec.size()) {
        if (exec[i] == ' ' || exec[i] == '\t') {
            ++i;
            continue;
        }
        std::string arg;
        bool quoted = false;
        while (i < exec.size() && (quoted || (exec[i] != ' ' && exec[i] != '\t'))) {
            const char c = exec[i++];
            if (c == '"') {
                quoted = !quoted;
            } else if (quoted && c == '\\' && i < exec.size()) {
                arg.push_back(exec[i++]);
            } else if (c == '%' && i < exec.size() && exec[i] == '%') {
                arg.push_back('%');
                ++i;
            } else {
                arg.push_back(c);
            }
        }
        // Input that ends inside quotes fails instead of returning a half-read argument.
        if (quoted) {
            return fail("unterminated quote in Exec line");
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::string escape_desktop_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            // Only a space in the first position needs "\s", because readers trim the blanks after
            // '='. " a b" becomes "\sa b", and the later spaces stay as they are.
            case ' ': out += i == 0 ? "\\s" : " "; break;
            default: out.push_back(c);
        }
    }
    return out;
}

std::string unescape_desktop_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        // A backslash in the last position has nothing to escape and is copied as itself.
        if (c != '\\' || i + 1 == value.size()) {
            out.push_back(c);
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's': out.push_back(' '); break;
            case 'n': out.push_back('\n'); break;
            case 't': out.push_back('\t'); break;
            case 'r': out.push_back('\r'); break;
            case '\\': out.push_back('\\'); break;
            default:
                // Unknown escapes are kept as written, which is what readers do with them.
                out.push_back('\\');
                out.push_back(next);
        }
    }
    return out;
}

DesktopLine parse_desktop_line(std::string_view line) {
    // Dropping a trailing CR lets files with CRLF line ends parse the same as LF ones.
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    line = trim_left(line);
    if (line.empty() || line.front() == '#') {
        return {};
    }
    if (line.front() == '[') {
        const std::string_view header = trim_right(line);
        // A header needs ']' as its last character after trimming, so "  [Desktop Entry]  " gives
        // the group "Desktop Entry". "[x" gives Other.
        if (header.size() >= 2 && header.back() == ']') {
            return {DesktopLine::Kind::Group, std::string(header.substr(1, header.size() - 2)), {}};
        }
        return {};
    }
    // The key ends at the first '=', so the value may itself hold '='. For example, "Exec = a=b "
    // gives key "Exec" and value "a=b ".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
        return {};
    }
    const std::string_view key = trim_right(line.substr(0, eq));
    if (key.empty()) {
        return {};
    }
    // Blanks after the value belong to it; only those around '=' are not.
    return {DesktopLine::Kind::Entry, std::string(key), std::string(trim_left(line.substr(eq + 1)))};
}

std::optional<bool> parse_desktop_bool(std::string_view value) {
    // Only these exact lowercase spellings are accepted, so "True" or "yes" gives nullopt.
    if (value == "true" || value == "1") {
        return true;
    }
    if (value == "false" || value == "0") {
        return false;
    }
    return std::nullopt;
}

// The views point into text, which must outlive them. "a\n\nb" gives {"a", "", "b"}, a final '\n'
// adds no empty last line, and CRs are left for parse_desktop_line to strip.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const auto end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

}  // namespace wrenholm
