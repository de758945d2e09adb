/*
 * Checks the arguments of an installer confirmation command, then polls the download state until
 * the saved file matches the expected size and SHA-256, the deadline passes, or the download
 * fails. Control goes start, attempt, a worker scan, then scanned, looping through try_again on a
 * 150 ms timer; each callback looks InstallerConfirmations up again from the App and does nothing
 * when it is not found. The shared Confirmation holds the reply and the stamp of the last rejected
 * file, which keeps an unchanged file from being hashed twice. The end of the download is reported
 * through Downloads::claim_report, so only the caller that claims it reports.
 */
#include "companions/installer_confirmation.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "build_settings.h"
#include "companions/download_files.h"
#include "companions/download_names.h"
#include "companions/download_notices.h"
#include "companions/downloads.h"
#include "framework/app.h"

namespace wrenholm {
namespace {

constexpr std::string_view kMainWindow = "main";

// Exactly 64 characters, each an ASCII hexadecimal digit of either case; check_installer_arguments
// lower-cases it afterwards.
bool is_hex_digest(std::string_view text) {
    return text.size() == 64 && std::ranges::all_of(text, [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
           });
}

// Only A to Z change; every other byte, including non-ASCII ones, is copied as it is.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// One confirmation: what it waits for, who waits for its answer, and the last state of the file that
// did not verify (read again only once it changes).
struct Confirmation {
    std::string url;
    std::string window_label;
    std::uint64_t size = 0;
    std::string sha256;
    // Set by start, not at creation, so the 60 s count from when the confirmation begins.
    std::chrono::steady_clock::time_point deadline;
    Reply reply;
    std::optional<FileStamp> rejected;
};
using ConfirmationPtr = std::shared_ptr<Confirmation>;

// What a read of the saved file found.
struct Scan {
    bool verified = false;
    std::optional<FileStamp> rejected;  // the state that failed, when it held still while it was read
    // Set when the scan threw; scanned then answers with a failure instead of trying again.
    bool job_failed = false;
};

// Runs on a worker.
Scan scan_saved_file(FileSystem& files, const std::filesystem::path& path, std::uint64_t size,
                     const std::string& sha256, const std::optional<FileStamp>& rejected_before) {
    // A missing file, or one not yet at the expected size, gives an empty Scan: not verified and
    // no rejected stamp, so the next attempt reads it again.
    const auto before = file_stamp(files, path);
    if (!before || before->size != size) return {};
    // Same stamp as the file that last failed: its bytes are taken as unchanged and not hashed,
    // and the stamp is carried over so the file stays skipped.
    if (rejected_before && *rejected_before == *before) return Scan{false, rejected_before, false};
    const auto digest = installer_file_digest(files, path, size);
    // A read that failed tells nothing of the bytes: the file is read again next time, changed or not.
    if (!digest) return {};
    // The outer value says the read worked; an empty inner value counts as a mismatch.
    if (*digest && **digest == sha256) return Scan{true, std::nullopt, false};
    // The stamp is taken again after hashing; only when nothing changed while the bytes were read
    // is the mismatch remembered, so a file still being written is read again.
    const auto after = file_stamp(files, path);
    if (after && *after == *before) return Scan{false, before, false};
    return {};
}

}  // namespace

// Runs the confirmations; loop thread only. Each call runs on its own, with its own 60 s from when
// it came: a call never waits behind another for the same URL, and `Downloads` alone decides which
// of them reports the end.
class InstallerConfirmations {
public:
    void start(App& app, const ConfirmationPtr& c);

private:
    void attempt(App& app, const ConfirmationPtr& c);
    void try_again(App& app, const ConfirmationPtr& c);
    void scanned(App& app, const ConfirmationPtr& c, const Scan& scan);
    void finish(const ConfirmationPtr& c, const Result<Json>& answer);
};

namespace {

// Creates the single InstallerConfirmations on first use and returns the managed instance; later
// calls return that same one.
std::shared_ptr<InstallerConfirmations> confirmations_of(App& app) {
    if (auto existing = app.state<InstallerConfirmations>()) return existing;
    app.manage(std::make_shared<InstallerConfirmations>());
    return app.state<InstallerConfirmations>();
}

}  // namespace

void InstallerConfirmations::start(App& app, const ConfirmationPtr& c) {
    // For example, started at loop time 10 s, any attempt at 70 s or later answers
    // kInstallerNotSaved.
    c->deadline = app.loop().now() + kConfirmationDeadline;
    attempt(app, c);
}

void InstallerConfirmations::attempt(App& app, const ConfirmationPtr& c) {
    if (app.loop().now() >= c->deadline) return finish(c, fail(std::string(kInstallerNotSaved)));
    const auto downloads = app.state<Downloads>();
    if (!downloads) return finish(c, fail(std::string(kDownloadStateUnavailable)));
    const auto saved = downloads->find(c->url);
    // No entry yet: the handler has not recorded this URL, so wait 150 ms and look again.
    if (!saved) return try_again(app, c);
    if (saved->failed) return finish(c, fail(std::string(kInstallerSaveFailed)));

    // The worker gets copies of everything it reads, including the rejected stamp, so the
    // Confirmation is only written on the loop thread.
    app.spawn([&app, c, path = saved->path, size = c->size, sha256 = c->sha256, rejected = c->rejected] {
        Scan scan;
        try {
            scan = scan_saved_file(app.files(), path, size, sha256, rejected);
        } catch (const std::exception&) {
            scan.job_failed = true;
        }
        app.post([&app, c, scan] {
            // The scan returns to the loop and is dropped when the state object is no longer
            // found.
            if (auto self = app.state<InstallerConfirmations>()) self->scanned(app, c, scan);
        });
    });
}

void InstallerConfirmations::try_again(App& app, const ConfirmationPtr& c) {
    app.post_after(kConfirmationPause, [&app, c] {
        if (auto self = app.state<InstallerConfirmations>()) self->attempt(app, c);
    });
}

void InstallerConfirmations::scanned(App& app, const ConfirmationPtr& c, const Scan& scan) {
    if (scan.job_failed) return finish(c, fail(std::string(kConfirmationFailed)));
    // Stored before the verified test, so a failed verification's stamp guides the next scan; a
    // verified scan clears it.
    c->rejected = scan.rejected;
    if (!scan.verified) return try_again(app, c);

    const auto downloads = app.state<Downloads>();
    if (!downloads) return finish(c, fail(std::string(kDownloadStateUnavailable)));
    // Only `claimed` makes this call the reporter; every other outcome answers or waits without
    // reporting.
    const Downloads::ClaimResult claim = downloads->claim_report(c->url);
    switch (claim.claim) {
        case Downloads::Claim::gone:
            return finish(c, fail(std::string(kDownloadStateGone)));
        case Downloads::Claim::failed:
            return finish(c, fail(std::string(kInstallerSaveFailed)));
        case Downloads::Claim::reported:
            // Another call reported: this one answers with that report's folder result.
            return finish(c, serialize_installer_result(c->size, claim.folder_opened));
        case Downloads::Claim::reporting:
            // Another report is under way; waiting lets a later claim see `reported` with its
            // result.
            return try_again(app, c);
        case Downloads::Claim::claimed:
            break;
    }
    const auto window = app.window(c->window_label);
    // The toast goes to the window the command came from when it still exists; the reveal runs
    // either way.
    report_download_finished(app, window ? &window->webview() : nullptr, c->url, claim.path, true,
                             [&app, c, downloads](bool opened) {
                                 // The result is stored before answering, so confirmations waiting
                                 // on `reporting` get it on their next claim; it is stored even
                                 // when the state object is gone.
                                 downloads->set_folder_opened(c->url, opened);
                                 if (auto self = app.state<InstallerConfirmations>()) {
                                     self->finish(c, serialize_installer_result(c->size, opened));
                                 }
                             });
}

void InstallerConfirmations::finish(const ConfirmationPtr& c, const Result<Json>& answer) {
    c->reply.answer(answer);
}

bool is_installer_file_name(std::string_view name) {
    return name.starts_with(kInstallerNamePrefix) && name.ends_with(kInstallerNameEnd);
}

bool is_tracked_installer_download(const Url& url) {
    if (url.scheme() != "blob") return false;
    const auto inner = Url::parse(url.pathname());
    if (!inner || inner->scheme() != "https") return false;
    if (inner->port()) return false;  // the parser drops an explicit 443
    if (!inner->username().empty() || !inner->password().empty()) return false;
    // The host must equal one of the two configured hosts exactly.
    if (inner->host() != build_settings::app_host && inner->host() != build_settings::main_host) return false;
    const auto name = download_file_name(url);
    return name && is_installer_file_name(*name);
}

Result<InstallerCheck> check_installer_arguments(std::string_view window_label, std::string_view url,
                                                 std::uint64_t size, std::string_view sha256) {
    auto parsed = Url::parse(url);
    if (!parsed) return fail(std::string(kInstallerUrlInvalid));
    if (window_label != kMainWindow || !is_tracked_installer_download(*parsed) || size < kInstallerMinSize ||
        size > kInstallerMaxSize || !is_hex_digest(sha256)) {
        return fail(std::string(kInstallerArgumentsInvalid));
    }
    // The digest is kept in lower case for the comparison in scan_saved_file.
    return InstallerCheck{*std::move(parsed), size, ascii_lower(sha256)};
}

Json serialize_installer_result(std::uint64_t bytes, bool folder_opened) {
    Json result = Json::object();
    result["bytes"] = bytes;
    result["folderOpened"] = folder_opened;
    return result;
}

void confirm_installer_download(App& app, Invocation& call) {
    const auto url = call.arg<std::string>("url");
    // An argument that cannot be read rejects the call at once with the reader's message.
    if (!url) return call.reply.reject(url.error().message);
    const auto size = call.arg<std::uint64_t>("size");
    if (!size) return call.reply.reject(size.error().message);
    const auto sha256 = call.arg<std::string>("sha256");
    if (!sha256) return call.reply.reject(sha256.error().message);
    auto checked = check_installer_arguments(call.window_label, *url, *size, *sha256);
    if (!checked) return call.reply.reject(checked.error().message);

    auto confirmation = std::make_shared<Confirmation>();
    // Stored as the parsed href; find and claim_report look the entry up by this exact text.
    confirmation->url = checked->url.href();
    confirmation->window_label = call.window_label;
    confirmation->size = checked->size;
    confirmation->sha256 = std::move(checked->sha256);
    confirmation->reply = call.reply;
    // Returns at once; the reply is answered later through finish.
    confirmations_of(app)->start(app, confirmation);
}

}  // namespace wrenholm
