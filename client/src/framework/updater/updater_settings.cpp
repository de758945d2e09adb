#include "framework/updater/updater_settings.h"

#include "base/base64.h"
#include "base/url.h"

namespace wrenholm {
namespace {

Result<InstallMode> read_install_mode(const Json& settings) {
    const auto windows = settings.find("windows");
    if (windows == settings.end()) return InstallMode::Passive;
    if (!windows->is_object()) return fail("the updater's Windows settings are not an object");
    const auto mode = windows->find("installMode");
    if (mode == windows->end()) return InstallMode::Passive;
    if (*mode == "passive") return InstallMode::Passive;
    if (*mode == "basicUi") return InstallMode::BasicUi;
    if (*mode == "quiet") return InstallMode::Quiet;
    return fail("the updater's install mode is none of \"passive\", \"basicUi\" and \"quiet\"");
}

}  // namespace

Result<UpdaterSettings> read_updater_settings(const Json& settings) {
    if (!settings.is_object()) return fail("the updater settings are not an object");
    UpdaterSettings out;
    const auto endpoints = settings.find("endpoints");
    if (endpoints == settings.end() || !endpoints->is_array() || endpoints->empty()) {
        return fail("the updater settings name no endpoint");
    }
    for (const Json& endpoint : *endpoints) {
        auto text = json_as_string(endpoint);
        if (!text) return fail(text.error().prefixed("updater endpoint"));
        auto url = Url::parse(*text);
        if (!url || url->scheme() != "https") return fail("the updater endpoint is not an https URL");
        out.endpoints.push_back(std::move(*text));
    }
    auto pubkey = json_string_field(settings, "pubkey");
    if (!pubkey) return fail(pubkey.error().prefixed("updater settings"));
    auto key_text = base64_decode(*pubkey);
    if (!key_text) return fail(key_text.error().prefixed("the update public key is not Base64"));
    out.public_key = WRENHOLM_TRY_TAKE(parse_minisign_public_key(*key_text));
    out.install_mode = WRENHOLM_TRY_TAKE(read_install_mode(settings));
    return out;
}

}  // namespace wrenholm
