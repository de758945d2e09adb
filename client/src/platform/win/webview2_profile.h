#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace wrenholm {

// Where WebView2 keeps the online front end's profile (cookies, storage, cache) between runs:
// "webview" in the application's folder of the user's local application data. A browser profile and
// its cache stay on this computer, out of a roaming profile that would carry them along at every
// sign-in. Fails plainly when that folder is not known, rather than leaving WebView2 to write beside
// the program.
Result<std::filesystem::path> webview2_profile_folder(std::string_view identifier);

}  // namespace wrenholm
