#pragma once

#include "base/result.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace wrenholm {

// A semantic version (SemVer 2.0.0). An empty pre_release or build means the version has none;
// otherwise they hold the text after "-" and "+" (dot-separated identifiers).
struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    // Equality of value: every field, the build included. Use compare_precedence to ask whether two
    // versions rank the same ("1.0.0+a" and "1.0.0+b" rank the same but are not equal).
    friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no leading zeros in numeric parts or numeric
// pre-release identifiers, non-empty identifiers of [0-9A-Za-z-], no surrounding white space, no "v".
[[nodiscard]] Result<SemVer> parse_semver(std::string_view text);

// "MAJOR.MINOR.PATCH", then "-PRE" and "+BUILD" when present.
[[nodiscard]] std::string to_string(const SemVer& version);

// Precedence per SemVer 2.0.0: the build is ignored, so versions that differ only in their build
// compare equivalent. A weak ordering on purpose: equivalent is not equal (see operator==).
[[nodiscard]] std::weak_ordering compare_precedence(const SemVer& a, const SemVer& b);

}  // namespace wrenholm
