/*
 * Parses, prints and ranks SemVer 2.0.0 versions. parse_semver splits off the build at the first
 * "+", then the pre-release at the first "-" of what is left, checks both with check_identifiers,
 * and reads the three numbers from the rest; any failure becomes one message that quotes the whole
 * text. compare_precedence compares the numbers, then the pre-release identifier by identifier
 * through compare_identifier, and never reads the build.
 */
#include "base/semver.h"

#include <algorithm>
#include <tuple>

namespace wrenholm {
namespace {

bool is_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-';
}

Result<std::uint64_t> parse_number(std::string_view part, std::string_view what) {
    if (!is_digits(part)) return fail(std::string(what) + " is not a number");
    if (part.size() > 1 && part[0] == '0') return fail(std::string(what) + " has a leading zero");
    std::uint64_t value = 0;
    for (char c : part) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Overflow is tested before the multiply: "18446744073709551615" passes, but
        // "18446744073709551616" fails at its last digit, because 1844674407370955161 exceeds
        // (UINT64_MAX - 6) / 10 = 1844674407370955160.
        if (value > (UINT64_MAX - digit) / 10) return fail(std::string(what) + " is too large");
        value = value * 10 + digit;
    }
    return value;
}

// Checks the dot-separated identifiers of a pre-release (numeric ones without leading zeros) or a
// build (where leading zeros are allowed).
Result<void> check_identifiers(std::string_view text, bool pre_release) {
    const std::string_view what = pre_release ? "pre-release" : "build metadata";
    for (std::size_t start = 0;;) {
        // For the last identifier find returns npos; min turns that into the end, so the final
        // pass takes the rest and the test below returns.
        const std::size_t dot = std::min(text.find('.', start), text.size());
        const std::string_view id = text.substr(start, dot - start);
        // This one test rejects "1.0.0-", "1.0.0-a..b" and a trailing dot alike.
        if (id.empty()) return fail(std::string(what) + " has an empty identifier");
        if (!std::all_of(id.begin(), id.end(), is_identifier_char))
            return fail(std::string(what) + " has an invalid character");
        // Only numeric pre-release identifiers are held to this: "1.0.0-01" fails, while
        // "1.0.0+01" and "1.0.0-0a" pass.
        if (pre_release && is_digits(id) && id.size() > 1 && id[0] == '0')
            return fail(std::string(what) + " has a leading zero");
        if (dot == text.size()) return {};
        start = dot + 1;
    }
}

// Numeric identifiers rank below alphanumeric ones and compare as numbers; having no leading zeros,
// a longer one is the larger, so no identifier is too long to compare.
std::weak_ordering compare_identifier(std::string_view a, std::string_view b) {
    const bool a_numeric = is_digits(a);
    const bool b_numeric = is_digits(b);
    if (a_numeric != b_numeric) return a_numeric ? std::weak_ordering::less : std::weak_ordering::greater;
    // With no leading zeros, the longer numeric identifier is larger, so "10" beats "9" without
    // parsing either.
    if (a_numeric && a.size() != b.size()) return a.size() <=> b.size();
    // Equal-length digit strings compare as text in numeric order; alphanumerics compare by ASCII,
    // so "Beta" ranks below "alpha".
    return a.compare(b) <=> 0;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) {
    auto invalid = [text](std::string_view why) {
        return fail("invalid version \"" + std::string(text) + "\": " + std::string(why));
    };

    std::string_view core = text;
    SemVer version;
    if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
        // The build is split first, so a "-" inside it, as in "1.0.0+x-y", never starts a
        // pre-release.
        version.build = std::string(core.substr(plus + 1));
        core = core.substr(0, plus);
        if (auto ok = check_identifiers(version.build, false); !ok) return invalid(ok.error().message);
    }
    // The pre-release runs to the end of what is left, so its own hyphens stay in it: "1.0.0-rc-1"
    // has pre-release "rc-1".
    if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
        version.pre_release = std::string(core.substr(minus + 1));
        core = core.substr(0, minus);
        if (auto ok = check_identifiers(version.pre_release, true); !ok) return invalid(ok.error().message);
    }

    std::uint64_t* const fields[] = {&version.major, &version.minor, &version.patch};
    constexpr std::string_view names[] = {"major version", "minor version", "patch version"};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = i < 2 ? core.find('.') : core.size();
        if (dot == std::string_view::npos) return invalid("expected MAJOR.MINOR.PATCH");
        auto number = parse_number(core.substr(0, dot), names[i]);
        if (!number) return invalid(number.error().message);
        *fields[i] = *number;
        // The patch has no dot after it to skip, so the core ends up empty.
        core.remove_prefix(i < 2 ? dot + 1 : dot);
    }
    return version;
}

std::string to_string(const SemVer& version) {
    std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                       std::to_string(version.patch);
    if (!version.pre_release.empty()) text += "-" + version.pre_release;
    if (!version.build.empty()) text += "+" + version.build;
    return text;
}

std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b) {
    if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
    // A pre-release ranks below the release itself.
    const bool a_pre = !a.pre_release.empty();
    const bool b_pre = !b.pre_release.empty();
    // When either side has no pre-release: both without one rank equal, and only b having one
    // makes a greater, since true <=> false is greater.
    if (!a_pre || !b_pre) return b_pre <=> a_pre;

    std::string_view left = a.pre_release;
    std::string_view right = b.pre_release;
    while (true) {
        // Once one list runs out, the one with identifiers left ranks higher, and two empty lists
        // are equal.
        if (left.empty() || right.empty()) return !left.empty() <=> !right.empty();
        const std::size_t left_dot = std::min(left.find('.'), left.size());
        const std::size_t right_dot = std::min(right.find('.'), right.size());
        if (auto c = compare_identifier(left.substr(0, left_dot), right.substr(0, right_dot)); c != 0) return c;
        // Step past the identifier and its dot; "a" then ends before "a.b" does, and ranks lower.
        left = left_dot == left.size() ? std::string_view{} : left.substr(left_dot + 1);
        right = right_dot == right.size() ? std::string_view{} : right.substr(right_dot + 1);
    }
}

}  // namespace wrenholm
