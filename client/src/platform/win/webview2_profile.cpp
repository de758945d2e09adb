/*
 * Maps an application identifier to the folder where WebView2 keeps its profile, beneath local
 * application data, and refuses any identifier that could name more or less than one folder.
 */
#include "platform/win/webview2_profile.h"

#include <string>

#include "base/path_text.h"
#include "platform/win/known_folders.h"

namespace wrenholm {

Result<std::filesystem::path> webview2_profile_folder(std::string_view identifier) {
    // The set is four characters long so that NUL is searched for too; "a/b", "C:x" and ".." are
    // all refused.
    const bool plain = !identifier.empty() && identifier != "." && identifier != ".." &&
                       identifier.find_first_of(std::string_view("\\/:\0", 4)) == std::string_view::npos;
    if (!plain) return fail("invalid application identifier: " + std::string(identifier));
    auto local = known_folder_path(FOLDERID_LocalAppData);
    if (!local) return fail(local.error().prefixed("the web view's profile has no folder: the local application data folder is unknown"));
    return *local / path_from_utf8(identifier) / L"webview";
}

}  // namespace wrenholm
