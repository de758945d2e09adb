#include "delivery/update_download.h"

#include <vector>

#include "base/url.h"
#include "build_settings.h"

namespace wrenholm {
namespace {

constexpr std::size_t kReadPiece = 64 * 1024;

}  // namespace

Result<void> check_update_url(std::string_view url) {
    const auto parsed = Url::parse(url);
    if (!parsed) return fail("更新地址无效");
    if (parsed->scheme() != "https") return fail("更新地址必须使用 HTTPS");
    if (!parsed->username().empty() || !parsed->password().empty()) return fail("更新地址不允许带凭据");
    // The parser drops a port that is the scheme's default, so any port left is not 443.
    if (parsed->port().has_value()) return fail("更新地址端口不被允许");
    const std::string_view host = parsed->host();
    if (host.empty() || (host != build_settings::main_host && host != build_settings::app_host)) {
        return fail("更新地址不在允许的站点内");
    }
    if (!parsed->pathname().ends_with(".zip")) return fail("更新包格式不被允许");
    return {};
}

Result<std::string> download_update_package(HttpClient& http, const EventLoop& clock, const std::string& url,
                                            const ProgressCallback& progress, std::chrono::milliseconds wait_limit,
                                            const CancelToken& stop) {
    auto response = http.get({.url = url, .timeout = wait_limit, .whole_timeout = wait_limit, .cancel = stop});
    if (!response) return fail("下载更新包失败: " + response.error().message);
    HttpResponse& body = **response;
    const int status = body.status();
    if (status < 200 || status > 299) return fail("下载更新包失败: HTTP " + std::to_string(status));
    const std::optional<std::uint64_t> stated = body.content_length();
    if (stated && *stated > kUpdatePackageLimit) return fail("更新包超过大小限制");

    std::string package;
    if (stated) package.reserve(static_cast<std::size_t>(*stated));
    auto since = clock.now();
    progress("downloading", 0, stated);
    std::vector<char> buffer(kReadPiece);
    for (;;) {
        auto got = body.read(buffer);
        if (!got) return fail("读取更新包失败: " + got.error().message);
        if (*got == 0) break;
        if (*got > kUpdatePackageLimit - package.size()) return fail("更新包超过大小限制");
        package.append(buffer.data(), *got);
        if (std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - since) >= kUpdateProgressInterval) {
            progress("downloading", package.size(), stated);
            since = clock.now();
        }
    }
    progress("downloading", package.size(), stated);
    return package;
}

}  // namespace wrenholm
