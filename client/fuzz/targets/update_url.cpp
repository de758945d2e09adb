// The check of an update package's URL, over any text. A URL it lets through reads back as https
// on the default port of one of the maker's web hosts, without credentials, and names a ".zip"
// file; whatever it refuses carries a reason.

#include <string>

#include "base/url.h"
#include "build_settings.h"
#include "delivery/update_download.h"
#include "fuzz_support.h"

using namespace wrenholm;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto checked = check_update_url(text);
    if (!checked) {
        FUZZ_CHECK(!checked.error().message.empty());
        return 0;
    }
    const auto url = Url::parse(text);
    FUZZ_CHECK(url.has_value());
    const std::string& href = url->href();
    const std::string main_origin = "https://" + std::string(build_settings::main_host) + "/";
    const std::string app_origin = "https://" + std::string(build_settings::app_host) + "/";
    FUZZ_CHECK(href.starts_with(main_origin) || href.starts_with(app_origin));
    FUZZ_CHECK(url->pathname().ends_with(".zip"));
    // The serialised URL is what the download asks for: it must pass the same check.
    FUZZ_CHECK(check_update_url(href).has_value());
    const auto reread = Url::parse(href);
    FUZZ_CHECK(reread.has_value() && reread->host() == url->host() && !reread->port().has_value());
    return 0;
}
