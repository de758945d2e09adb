/*
 * Parses the update endpoint's JSON strictly into an UpdateDocument and picks the package for one
 * target. parse_update_document reads version, which must be semver, and the optional notes and
 * pub_date. It then takes the package either from the target's entry under platforms or from flat
 * url and signature fields. read_package checks each package in full, including its https URL and
 * decoded minisign signature, so a bad entry fails the whole parse.
 */
#include "framework/updater/update_document.h"

#include "base/base64.h"
#include "base/url.h"

namespace wrenholm {
namespace {

Result<UpdatePackage> read_package(const Json& entry, std::string_view where) {
    // lead names the entry in every error, for example "platform `linux-x86_64`: the package URL
    // is not https".
    const std::string lead = std::string(where);
    if (!entry.is_object()) return fail(lead + " is not an object");
    auto url = json_string_field(entry, "url");
    if (!url) return fail(url.error().prefixed(lead));
    auto signature = json_string_field(entry, "signature");
    if (!signature) return fail(signature.error().prefixed(lead));
    // The checks run in order: shape, both fields, a non-empty signature, URL syntax, scheme,
    // Base64, then minisign. The first failing check gives the error.
    if (signature->empty()) return fail(lead + ": the signature is empty");
    auto parsed = Url::parse(*url);
    if (!parsed) return fail(parsed.error().prefixed(lead + ": the package URL is not valid"));
    if (parsed->scheme() != "https") return fail(lead + ": the package URL is not https");
    auto signature_text = base64_decode(*signature);
    if (!signature_text) return fail(signature_text.error().prefixed(lead + ": the signature is not Base64"));
    // The Base64 text decodes to the text of a minisign signature file, which is parsed now, while
    // the update is checked, rather than at download.
    auto minisign = parse_minisign_signature(*signature_text);
    if (!minisign) return fail(minisign.error().prefixed(lead + ": the signature is not a minisign signature"));
    return UpdatePackage{std::move(*url), std::move(*minisign)};
}

}  // namespace

// The architecture is fixed when this is compiled and joined to the system's prefix by literal
// concatenation, so an x86_64 build asked for Windows answers "windows-x86_64".
std::string_view update_target(OsFamily system) {
    // The processor is the build's own; only the system is asked for.
#if defined(__x86_64__) || defined(_M_X64)
#define WRENHOLM_TARGET_ARCH "x86_64"
#elif defined(__aarch64__) || defined(_M_ARM64)
#define WRENHOLM_TARGET_ARCH "aarch64"
#elif defined(__i386__) || defined(_M_IX86)
#define WRENHOLM_TARGET_ARCH "i686"
#elif defined(__arm__)
#define WRENHOLM_TARGET_ARCH "armv7"
#else
#define WRENHOLM_TARGET_ARCH "unknown"
#endif
    switch (system) {
        case OsFamily::Windows:
            return "windows-" WRENHOLM_TARGET_ARCH;
        case OsFamily::Linux:
            break;
    }
    // Linux, and any value the switch does not list, gets the "linux-" prefix.
    return "linux-" WRENHOLM_TARGET_ARCH;
#undef WRENHOLM_TARGET_ARCH
}

Result<UpdateDocument> parse_update_document(std::string_view text, std::string_view target) {
    auto json = WRENHOLM_TRY_TAKE(parse_json_strict(text));
    if (!json.is_object()) return fail("the update information is not a JSON object");
    UpdateDocument document;
    auto version = WRENHOLM_TRY_TAKE(json_string_field(json, "version"));
    auto semver = parse_semver(version);
    if (!semver) return fail(semver.error().prefixed("field `version`"));
    document.version = std::move(*semver);
    // The version is kept as written next to its parsed form.
    document.version_text = std::move(version);
    auto notes = WRENHOLM_TRY_TAKE(json_optional_string_field(json, "notes"));
    document.notes = std::move(notes);
    auto pub_date = WRENHOLM_TRY_TAKE(json_optional_string_field(json, "pub_date"));
    document.pub_date = std::move(pub_date);

    if (const auto platforms = json.find("platforms"); platforms != json.end()) {
        if (!platforms->is_object()) return fail("field `platforms`: expected an object");
        // A platforms object without this target is no error: package stays empty, which means
        // there is no package for this target.
        if (const auto entry = platforms->find(std::string(target)); entry != platforms->end()) {
            auto package = WRENHOLM_TRY_TAKE(read_package(*entry, "platform `" + std::string(target) + "`"));
            document.package = std::move(package);
        }
    } else if (json.contains("url") || json.contains("signature")) {
        auto package = WRENHOLM_TRY_TAKE(read_package(json, "the update"));
        document.package = std::move(package);
    } else {
        return fail("the update information names no package (neither `platforms` nor `url`)");
    }
    // The parsed JSON is kept whole, moved in only after every check has passed.
    document.raw = std::move(json);
    return document;
}

}  // namespace wrenholm
