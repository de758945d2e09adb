#include "framework/updater/update_transfer.h"

#include <array>
#include <chrono>


namespace wrenholm {
namespace {

constexpr std::string_view kCheckFailed = "无法检查更新";
constexpr std::string_view kDocumentInvalid = "更新信息无效";
constexpr std::string_view kDownloadFailed = "无法下载更新";
constexpr std::string_view kVerificationFailed = "更新包校验失败";
constexpr std::size_t kPiece = 64 * 1024;

Error lead(std::string_view sentence, const Error& detail) { return detail.prefixed(sentence); }
Error lead(std::string_view sentence, const std::string& detail) { return Error(std::string(sentence) + ": " + detail); }

Result<std::string> fetch_document_text(HttpClient& http, const std::string& endpoint, const UpdaterLimits& limits,
                                        const CancelToken& stop) {
    const auto start = std::chrono::steady_clock::now();
    auto response = http.get({.url = endpoint, .timeout = limits.wait, .cancel = stop});
    if (!response) return fail(lead(kCheckFailed, response.error()));
    HttpResponse& body = **response;
    if (body.status() != 200) {
        return fail(lead(kCheckFailed, "the update server answered with status " + std::to_string(body.status())));
    }
    const std::string too_large = "the update information is larger than " + std::to_string(limits.document_bytes) + " bytes";
    if (const auto length = body.content_length(); length && *length > limits.document_bytes) {
        return fail(lead(kCheckFailed, too_large));
    }
    std::string text;
    std::array<char, 16384> buffer{};
    for (;;) {
        auto n = body.read(buffer);
        if (!n) return fail(lead(kCheckFailed, n.error()));
        if (*n == 0) break;
        if (text.size() + *n > limits.document_bytes) return fail(lead(kCheckFailed, too_large));
        text.append(buffer.data(), *n);
        if (std::chrono::steady_clock::now() - start > limits.check_deadline) {
            return fail(lead(kCheckFailed, "the update server did not finish its answer in time"));
        }
    }
    return text;
}

}  // namespace

Result<UpdateDocument> fetch_update_document(HttpClient& http, const std::vector<std::string>& endpoints,
                                             std::string_view target, const UpdaterLimits& limits,
                                             const CancelToken& stop) {
    Error last(std::string(kCheckFailed) + ": no update endpoint");
    for (const std::string& endpoint : endpoints) {
        if (stop.cancelled()) return fail(lead(kCheckFailed, std::string(kHttpCancelledText)));
        auto text = fetch_document_text(http, endpoint, limits, stop);
        if (!text) {
            last = text.error();
            continue;
        }
        auto document = parse_update_document(*text, target);
        if (!document) {
            last = lead(kDocumentInvalid, document.error());
            continue;
        }
        return document;
    }
    return fail(last);
}

Result<void> download_update_package(HttpClient& http, FileSystem& files, const UpdatePackage& package,
                                     const MinisignPublicKey& key, const std::filesystem::path& file,
                                     const UpdaterLimits& limits, const std::atomic<bool>& cancelled,
                                     const DownloadObserver& observer, const CancelToken& stop) {
    MinisignVerifier verifier(key, package.signature);

    auto response = http.get({.url = package.url, .timeout = limits.wait, .cancel = stop});
    if (!response) return fail(lead(kDownloadFailed, response.error()));
    HttpResponse& body = **response;
    if (body.status() != 200) {
        return fail(lead(kDownloadFailed, "the server answered with status " + std::to_string(body.status())));
    }
    const std::string too_large = "the package is larger than " + std::to_string(limits.package_bytes) + " bytes";
    const std::optional<std::uint64_t> length = body.content_length();
    if (length && *length > limits.package_bytes) return fail(lead(kDownloadFailed, too_large));

    if (auto made = files.create_directories(file.parent_path()); !made) {
        return fail(lead(kDownloadFailed, made.error()));
    }
    auto writer = files.create(file, CreateMode::Exclusive);
    if (!writer) return fail(lead(kDownloadFailed, writer.error()));

    // From here on the file exists: every failure removes it.
    const auto failed = [&](Error error) -> Result<void> {
        (*writer).reset();
        (void)files.remove(file);
        return fail(std::move(error));
    };

    if (observer.started) observer.started(length);
    std::uint64_t received = 0;
    std::uint64_t unreported = 0;
    std::vector<char> buffer(kPiece);
    for (;;) {
        if (cancelled.load()) return failed(Error(std::string(kUpdateClosedText)));
        auto n = body.read(buffer);
        if (!n) return failed(lead(kDownloadFailed, n.error()));
        if (*n == 0) break;
        received += *n;
        if (received > limits.package_bytes) return failed(lead(kDownloadFailed, too_large));
        const std::string_view piece(buffer.data(), *n);
        if (auto written = (*writer)->write(piece); !written) return failed(lead(kDownloadFailed, written.error()));
        verifier.update(piece);
        unreported += *n;
        if (unreported >= kPiece) {
            if (observer.progress) observer.progress(unreported);
            unreported = 0;
        }
    }
    if (unreported > 0 && observer.progress) observer.progress(unreported);
    if (length && received != *length) {
        return failed(lead(kDownloadFailed, "the package ended after " + std::to_string(received) + " of " +
                                                std::to_string(*length) + " bytes"));
    }
    if (auto closed = (*writer)->close(); !closed) return failed(lead(kDownloadFailed, closed.error()));
    if (cancelled.load()) return failed(Error(std::string(kUpdateClosedText)));
    // The page takes Finished for a package it may use, so it comes only after the signature holds.
    if (auto verified = verifier.finish(); !verified) return failed(lead(kVerificationFailed, verified.error()));
    if (observer.finished) observer.finished();
    return {};
}

}  // namespace wrenholm
