#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/minisign.h"
#include "base/result.h"
#include "base/semver.h"
#include "framework/system.h"

namespace wrenholm {

// Where one package lies and how it is signed. The document carries the signature as Base64 of a
// minisign signature file; it is read with the document, so that a check never offers an update
// whose download could only fail.
struct UpdatePackage {
    std::string url;
    MinisignSignature signature;
};

// The update endpoint's answer: {"version", "notes"?, "pub_date"?, and either "platforms" (an object
// keyed by target such as "linux-x86_64", each {"url", "signature"}) or a flat "url" and "signature"}.
struct UpdateDocument {
    SemVer version;
    std::string version_text;
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
    Json raw;
    // The package for the target; absent when the document has entries per target but none for
    // this one.
    std::optional<UpdatePackage> package;
};

// The target the client answers for on a system: "linux-x86_64", "linux-aarch64", "windows-x86_64", ...
[[nodiscard]] std::string_view update_target(OsFamily system);

// Reads the document strictly and takes the package for `target`. A package must name an https
// URL and a well-formed minisign signature; the entries of other targets are not looked at. Error texts are English,
// for a lead sentence to go before them.
[[nodiscard]] Result<UpdateDocument> parse_update_document(std::string_view text, std::string_view target);

}  // namespace wrenholm
