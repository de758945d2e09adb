/*
 * Tests for the updater page commands (check, download, install, download_and_install, and
 * resource close), run against a simulated client. The fixture starts a loopback TLS server that
 * answers each request from a path-keyed response map. It wires the real curl HTTP client into the
 * app through a switchable HTTP port and signs a generated package with a minisign key pair. Each
 * test registers an updater, serves a document and package, and drives page calls by pumping the
 * event loop and the workers until both are idle. It then checks the answers, the resources held,
 * the files in the updates folder and the scripts sent to the page.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/minisign_tool.h"
#include "build_settings.h"
#include "context/app_config.h"
#include "framework/app_fixture.h"
#include "framework/updater/update_document.h"
#include "framework/updater/updater.h"
#include "framework/updater/updater_commands.h"
#include "net/tls_test_server.h"
#include "platform/net/http_client_curl.h"
#include "temp_dir.h"
#include "shell/node_runner.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

using namespace std::chrono_literals;

// The response map is keyed by request path, so this must equal the path of the endpoint URL that
// register_updater passes by default.
const std::string kEndpointPath = "/updates/windows/online/latest.json";
const std::string kPackagePath = "/downloads/Quorvane-Online-Setup.exe";

// Builds a raw HTTP/1.1 response whose Content-Length is the body's byte count. For example,
// http_answer("missing", 404, "Not Found") gives "HTTP/1.1 404 Not Found\r\nContent-Length:
// 7\r\n\r\nmissing". Cases that need no length or a wrong length write the raw text themselves.
std::string http_answer(const std::string& body, int status = 200, const std::string& reason = "OK") {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// The package's bytes: large enough for several progress events.
std::string package_bytes() {
    std::string bytes = "MZ";
    // Step 13 modulo 26 alternates 'a' and 'n' (i=0 gives 0, i=1 gives 13, i=2 gives 26%26=0). The
    // loop stops when the size reaches 300000, so the package is exactly 300000 bytes including
    // "MZ".
    for (std::size_t i = 0; bytes.size() < 300000; ++i) bytes += static_cast<char>('a' + (i * 13) % 26);
    return bytes;
}

// The HTTP port of the tests: the real client, pointed at the loopback server or at nothing.
class SwitchedHttp final : public HttpClient {
public:
    // Forwards each request to whatever target points at. SetUp sets it to the loopback client,
    // and AnUnreachableEndpointIsACheckError swaps it before registering the updater.
    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest& request) override { return target->get(request); }
    HttpClient* target = nullptr;
};

// The update checker of a simulated client, talking to the loopback TLS server through the real
// HTTP client, with a key pair made by minisign.
class UpdaterCommandsTest : public testing::AppFixture {
protected:
    // The order matters here: the package file is written before it is signed, and the server is
    // started before its connect_to mapping is read for the client options.
    void SetUp() override {
        ASSERT_TRUE(test::minisign_available()) << "the minisign program is missing (scripts/install-deps)";
        ASSERT_TRUE(keys.ok());
        ASSERT_TRUE(other_keys.ok());
        test::write_text(package_file, package);
        // The signature is stored Base64-encoded because the document's signature field is decoded
        // as Base64 (see the "not Base64" check case).
        signature = base64_encode(keys.sign(package_file, "timestamp:1 file:Quorvane-Online-Setup.exe"));
        // Every request is routed to answer(), which reads the response map under the same mutex
        // that serve() takes.
        test::serve_trusted(server, {testing::main_host()}, ca_file, [this](test::ServedRequest& request) { answer(request); });
        http.emplace(HttpClientCurlOptions{.ca_file = ca_file, .connect_to = server->connect_to({testing::main_host()}), .proxy = {}});
        // Nothing listens on port 1 of the loopback.
        unreachable.emplace(
            HttpClientCurlOptions{.ca_file = ca_file, .connect_to = {testing::main_host() + ":443:127.0.0.1:1"}, .proxy = {}});
        switched.target = &*http;

        // Two windows, "main" and "mini", let the tests check that a resource owned by one
        // window's page is invisible to the other.
        AppSetup setup = base_setup();
        setup.startup_windows = {testing::window_spec("main"), testing::window_spec("mini")};
        const Platform ports = sim.ports();
        // All ports come from the simulation except HTTP, which is replaced by the switchable port
        // so a test can redirect traffic before registering.
        app = std::make_unique<App>(
            Platform{ports.loop, ports.workers, ports.desktop, ports.dialogs, ports.system, ports.files, switched,
                     ports.processes},
            std::move(setup));
        // Running the app and draining the loop opens the startup windows before any test issues
        // page calls.
        app->run();
        sim.loop.run_until_idle();
    }

    // The application closes the updates it still holds through the ports below, so it goes first.
    void TearDown() override { app.reset(); }

    // Registers the update checker with the test key (or the given limits).
    void register_updater(UpdaterLimits limits = {}, std::string endpoint = testing::main_host_url(kEndpointPath)) {
        // The settings ask for the passive install mode on Windows; the Windows test expects the
        // installer arguments "/P" and "/R" with these settings.
        Json settings = {{"endpoints", Json::array({endpoint})},
                         {"pubkey", keys.public_key_base64()},
                         {"windows", {{"installMode", "passive"}}}};
        // "3.0.10" is the client version that every check compares the served version against.
        auto updater = make_updater(settings, "3.0.10", limits);
        // A fatal assertion here only returns from this helper, not from the calling test.
        ASSERT_TRUE(updater) << updater.error().message;
        ASSERT_TRUE(app->manage(*updater));
    }

    // Replaces any earlier response for the path; the next request to that path gets the new one.
    void serve(const std::string& path, std::string response) {
        const std::lock_guard lock(mutex);
        responses[path] = std::move(response);
    }
    void serve_document(const Json& document) { serve(kEndpointPath, http_answer(to_json_compact(document))); }

    void answer(test::ServedRequest& request) {
        const std::string& head = request.head();
        // Extracts the path from the request line. For "GET /updates/windows/online/latest.json
        // HTTP/1.1" the path runs from after the first space to the second space.
        const std::size_t start = head.find(' ') + 1;
        const std::string path = head.substr(start, head.find(' ', start) - start);
        std::string response;
        {
            const std::lock_guard lock(mutex);
            const auto found = responses.find(path);
            // Paths with no registered response get a 404 with the body "missing".
            response = found == responses.end() ? http_answer("missing", 404, "Not Found") : found->second;
        }
        // The response is sent after the lock is released, so serve() is not blocked during the
        // network write.
        request.send(response);
    }

    // A page call, run through the loop and the workers until nothing is left to do.
    std::shared_ptr<SimPageCall> run_call(std::string_view label, std::string_view command, const Json& args) {
        auto handle = sim.desktop.page_call(label, command, to_json_compact(args));
        // Worker results come back through the loop, and loop tasks can queue new worker tasks, so
        // the two alternate until a round runs no worker task.
        for (;;) {
            sim.loop.run_until_idle();
            if (sim.workers.run_pending() == 0) break;
        }
        sim.loop.run_until_idle();
        return handle;
    }

    // Version 3.1.0 is newer than the client's 3.0.10; the document uses the nested platforms form
    // with the package URL and the signature made in SetUp.
    Json newer_document(std::string target = std::string(update_target(OsFamily::Linux))) {
        return {{"version", "3.1.0"},
                {"notes", "新版本"},
                {"pub_date", "2026-12-01T08:00:00Z"},
                {"platforms", {{target, {{"url", testing::main_host_url(kPackagePath)}, {"signature", signature}}}}}};
    }

    // Checks and returns the rid of the update found.
    std::uint64_t check_newer() {
        serve_document(newer_document());
        auto found = run_call("main", "plugin:updater|check", Json::object());
        EXPECT_TRUE(found->ok) << found->error();
        // Yields 0 if the answer carries no rid, for example when the check failed.
        return found->value.value("rid", std::uint64_t{0});
    }

    [[nodiscard]] std::vector<std::string> files_in_updates() const {
        std::vector<std::string> names;
        std::error_code ec;
        // The error_code overload does not throw, so a missing updates folder yields an empty
        // list.
        for (const auto& entry : std::filesystem::directory_iterator(updates_folder(), ec)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    // value() throws if the app has no data directory.
    [[nodiscard]] std::filesystem::path updates_folder() const { return app->app_data_dir().value() / "updates"; }

    // The members are initialised in declaration order, so dir must come before the paths and key
    // pairs that are built inside it.
    test::TempDir dir;
    std::filesystem::path ca_file = dir / "test-ca.pem";
    std::filesystem::path package_file = dir / "Quorvane-Online-Setup.exe";
    // Both key pairs are made when the fixture is constructed; SetUp asserts that each one
    // succeeded.
    test::MinisignKeyPair keys{dir.path(), "update"};
    test::MinisignKeyPair other_keys{dir.path(), "other"};
    std::string package = package_bytes();
    std::string signature;
    std::mutex mutex;
    // Guarded by mutex, because serve() and answer() both touch it.
    std::map<std::string, std::string> responses;
    std::optional<test::TlsTestServer> server;
    std::optional<HttpClientCurl> http;
    std::optional<HttpClientCurl> unreachable;
    SwitchedHttp switched;
};


// Each case is a document the check must answer with null rather than an error. A pre-release of
// 3.0.10 ranks below 3.0.10 itself, and a 9.0.0 listed only for windows-x86_64 offers nothing to
// this client's target.
TEST_F(UpdaterCommandsTest, CheckAnswersNullUnlessTheDocumentOffersANewerVersionForThisTarget) {
    register_updater();
    const std::string target(update_target(OsFamily::Linux));
    const Json entry = {{"url", testing::main_host_url(kPackagePath)}, {"signature", signature}};
    struct Case {
        const char* what;
        Json document;
    };
    const std::vector<Case> cases = {
        {"the same version", {{"version", "3.0.10"}, {"platforms", {{target, entry}}}}},
        {"an older version", {{"version", "3.0.9"}, {"platforms", {{target, entry}}}}},
        {"a pre-release of this version", {{"version", "3.0.10-beta.1"}, {"platforms", {{target, entry}}}}},
        {"another target only", {{"version", "9.0.0"}, {"platforms", {{"windows-x86_64", entry}}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve_document(c.document);
        auto answer = run_call("main", "plugin:updater|check", Json::object());
        ASSERT_TRUE(answer->settled());
        EXPECT_TRUE(answer->ok) << answer->error();
        EXPECT_TRUE(answer->value.is_null()) << to_json_compact(answer->value);
    }
    // A null answer keeps no resource, so after all four cases the app holds none.
    EXPECT_EQ(app->resources().size(), 0u);
    const auto heads = server->request_heads();
    ASSERT_FALSE(heads.empty());
    // Only the first request head is checked: it must be a GET of the endpoint path over HTTP/1.1.
    EXPECT_TRUE(heads[0].starts_with("GET " + kEndpointPath + " HTTP/1.1\r\n")) << heads[0];
}

// The first document uses the nested platforms form and the second the flat form, with url and
// signature at the top level. Each newer answer becomes a resource with its own rid, so two
// remain.
TEST_F(UpdaterCommandsTest, CheckDescribesANewerUpdateInEitherFormAndKeepsItAsAResource) {
    register_updater();
    serve_document(newer_document());
    auto answer = run_call("main", "plugin:updater|check", Json::object());
    ASSERT_TRUE(answer->ok) << answer->error();
    EXPECT_EQ(answer->value.at("version"), "3.1.0");
    EXPECT_EQ(answer->value.at("currentVersion"), "3.0.10");
    EXPECT_EQ(answer->value.at("date"), "2026-12-01T08:00:00Z");
    EXPECT_EQ(answer->value.at("body"), "新版本");
    // rawJson must echo the served document unchanged.
    EXPECT_EQ(answer->value.at("rawJson"), newer_document());
    EXPECT_TRUE(answer->value.at("rid").is_number_unsigned());

    const Json flat = {{"version", "3.0.11"}, {"url", testing::main_host_url(kPackagePath)}, {"signature", signature}};
    serve_document(flat);
    auto second = run_call("main", "plugin:updater|check", Json::object());
    ASSERT_TRUE(second->ok) << second->error();
    EXPECT_EQ(second->value.at("version"), "3.0.11");
    // The flat document has no pub_date or notes, so date and body come back null rather than
    // missing.
    EXPECT_TRUE(second->value.at("date").is_null());
    EXPECT_TRUE(second->value.at("body").is_null());
    EXPECT_NE(second->value.at("rid"), answer->value.at("rid"));
    EXPECT_EQ(app->resources().size(), 2u);
}

TEST_F(UpdaterCommandsTest, CheckRefusesMalformedOversizedAndUnreachableAnswersWithTheirOwnTexts) {
    UpdaterLimits limits;
    // A 4096-byte limit makes the oversized cases small: 5000 spaces plus "{}" is 5002 bytes.
    limits.document_bytes = 4096;
    register_updater(limits);
    const std::string target(update_target(OsFamily::Linux));
    struct Case {
        const char* what;
        std::string response;
        std::string error_start;
    };
    // Wraps a document in a 200 response with a correct Content-Length.
    const auto doc = [](const Json& document) { return http_answer(to_json_compact(document)); };
    // Errors about the document's content share one prefix, while transport and size errors share
    // another; each case checks only the start of the text.
    const std::vector<Case> cases = {
        {"not JSON", http_answer("<html>"), "更新信息无效: "},
        {"not an object", http_answer("[1]"), "更新信息无效: the update information is not a JSON object"},
        {"a bad version", doc({{"version", "3.1"}, {"url", testing::main_host_url(kPackagePath)}, {"signature", "x"}}),
         "更新信息无效: field `version`: "},
        {"no version", doc({{"url", testing::main_host_url(kPackagePath)}, {"signature", "x"}}), "更新信息无效: missing field `version`"},
        {"no signature", doc({{"version", "3.1.0"}, {"platforms", {{target, {{"url", testing::main_host_url(kPackagePath)}}}}}}),
         "更新信息无效: platform `" + target + "`: missing field `signature`"},
        {"a plain http package", doc({{"version", "3.1.0"}, {"url", "http://" + testing::main_host() + "/a.exe"}, {"signature", "x"}}),
         "更新信息无效: the update: the package URL is not https"},
        {"no package at all", doc({{"version", "3.1.0"}}), "更新信息无效: the update information names no package"},
        {"a signature that is not Base64", doc({{"version", "3.1.0"}, {"url", testing::main_host_url(kPackagePath)}, {"signature", "c2ln!"}}),
         "更新信息无效: the update: the signature is not Base64"},
        {"a signature that is not minisign",
         doc({{"version", "3.1.0"}, {"platforms", {{target, {{"url", testing::main_host_url(kPackagePath)}, {"signature", base64_encode("nonsense")}}}}}}),
         "更新信息无效: platform `" + target + "`: the signature is not a minisign signature: a minisign signature is four lines"},
        {"a server error", http_answer("", 500, "Internal Server Error"),
         "无法检查更新: the update server answered with status 500"},
        {"an oversized answer", http_answer(std::string(5000, ' ') + "{}"),
         "无法检查更新: the update information is larger than 4096 bytes"},
        {"an oversized answer without a length",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + std::string(5000, ' '),
         "无法检查更新: the update information is larger than 4096 bytes"},
    };
    // Every case replaces the endpoint response and runs a fresh check; no failing check may leave
    // a resource, as checked after the loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        serve(kEndpointPath, c.response);
        auto answer = run_call("main", "plugin:updater|check", Json::object());
        ASSERT_TRUE(answer->settled());
        EXPECT_FALSE(answer->ok);
        EXPECT_TRUE(answer->error().starts_with(c.error_start)) << answer->error();
    }
    EXPECT_EQ(app->resources().size(), 0u);
}

TEST_F(UpdaterCommandsTest, AnUnreachableEndpointIsACheckError) {
    // The port is switched before registering, so the check's request goes to the unreachable
    // client; only the error prefix is compared.
    switched.target = &*unreachable;
    register_updater();
    auto answer = run_call("main", "plugin:updater|check", Json::object());
    ASSERT_TRUE(answer->settled());
    EXPECT_TRUE(answer->error().starts_with("无法检查更新: ")) << answer->error();
}

// On Linux a downloaded package is kept as one file with the exact served bytes, but neither
// install command runs it. After the owning window closes the rid, the file is gone and every
// command reports the rid as missing.
TEST_F(UpdaterCommandsTest, DownloadKeepsAVerifiedPackageUntilCloseAndInstallSaysTheClientDoesNotInstallItself) {
    sim.system.set_os_family(OsFamily::Linux);
    register_updater();
    serve(kPackagePath, http_answer(package));
    const std::uint64_t rid = check_newer();

    auto downloaded = run_call("main", "plugin:updater|download", {{"rid", rid}});
    ASSERT_TRUE(downloaded->ok) << downloaded->error();
    const auto names = files_in_updates();
    ASSERT_EQ(names.size(), 1u);
    // The file's name is not checked here, only its bytes.
    EXPECT_EQ(test::read_text(updates_folder() / names[0]), package);

    for (const char* command : {"plugin:updater|install", "plugin:updater|download_and_install"}) {
        auto installed = run_call("main", command, {{"rid", rid}});
        EXPECT_EQ(installed->error(), kNoSelfInstallText) << command;
    }

    // Another window's page cannot reach this update.
    EXPECT_EQ(run_call("mini", "plugin:resources|close", {{"rid", rid}})->error(),
              "资源不存在或已关闭: " + std::to_string(rid));
    // The refused close from "mini" must leave the downloaded file in place.
    EXPECT_EQ(files_in_updates().size(), 1u);

    auto closed = run_call("main", "plugin:resources|close", {{"rid", rid}});
    EXPECT_TRUE(closed->ok) << closed->error();
    EXPECT_TRUE(files_in_updates().empty());
    for (const char* command : {"plugin:updater|download", "plugin:updater|install", "plugin:resources|close"}) {
        EXPECT_EQ(run_call("main", command, {{"rid", rid}})->error(), "资源不存在或已关闭: " + std::to_string(rid))
            << command;
    }
    // A call with no rid fails argument parsing before any resource lookup.
    EXPECT_TRUE(run_call("main", "plugin:updater|download", Json::object())
                    ->error()
                    .starts_with("invalid args `rid` for command `plugin:updater|download`"));
}

// On Windows the check asks for the Windows package, and download_and_install runs the verified
// package as the installer it is, in the passive mode, then ends the client; a package that fails its
// verification never runs.
TEST_F(UpdaterCommandsTest, OnWindowsDownloadAndInstallRunsTheVerifiedInstallerAndEndsTheClient) {
    sim.system.set_os_family(OsFamily::Windows);
    register_updater();
    serve_document(newer_document(std::string(update_target(OsFamily::Windows))));
    auto found = run_call("main", "plugin:updater|check", Json::object());
    ASSERT_TRUE(found->ok) << found->error();
    ASSERT_TRUE(found->value.is_object());

    // The last byte is replaced with '!', so the size still matches but the signature does not.
    serve(kPackagePath, http_answer(package.substr(0, package.size() - 1) + "!"));
    auto refused = run_call("main", "plugin:updater|download_and_install", {{"rid", found->value["rid"]}});
    EXPECT_FALSE(refused->ok);
    // A package that fails verification must leave no file, start no installer and set no exit
    // code.
    EXPECT_TRUE(files_in_updates().empty());
    EXPECT_TRUE(sim.system.started_installers().empty());
    EXPECT_FALSE(sim.loop.exit_code());

    serve(kPackagePath, http_answer(package));
    auto installed = run_call("main", "plugin:updater|download_and_install", {{"rid", found->value["rid"]}});
    ASSERT_TRUE(installed->ok) << installed->error();
    const auto names = files_in_updates();
    ASSERT_EQ(names.size(), 1u);
    // Installer files are named "update-…" with an ".exe" extension on Windows.
    EXPECT_TRUE(names[0].starts_with("update-") && names[0].ends_with(".exe")) << names[0];
    EXPECT_EQ(test::read_text(updates_folder() / names[0]), package);
    const auto started = sim.system.started_installers();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command.program, (updates_folder() / names[0]).string());
    EXPECT_EQ(started[0].command.arguments, (std::vector<std::string>{"/P", "/R"}));
    // An exit code of 0 on the loop shows the client asked to end after starting the installer.
    EXPECT_EQ(sim.loop.exit_code(), 0);
}

TEST_F(UpdaterCommandsTest, TheFirstDownloadOfARunRemovesPartialDownloadsThatAnEarlierRunLeft) {
    register_updater();
    serve(kPackagePath, http_answer(package));
    // "update-3-12345.part" matches the partial-download pattern and must be removed. "notes.txt"
    // does not match and must survive the first download.
    test::write_text(updates_folder() / "update-3-12345.part", "half");
    test::write_text(updates_folder() / "notes.txt", "not ours");
    const std::uint64_t rid = check_newer();

    ASSERT_TRUE(run_call("main", "plugin:updater|download", {{"rid", rid}})->ok);
    auto names = files_in_updates();
    // After sorting, "notes.txt" comes before "update-…" because 'n' sorts before 'u'.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "notes.txt");
    EXPECT_TRUE(names[1].starts_with("update-" + std::to_string(rid) + "-")) << names[1];
}

// Calls go through page_call directly instead of run_call, so the download's worker task stays
// queued while the second download and the close happen.
TEST_F(UpdaterCommandsTest, OneDownloadAtATimeAndClosingDuringADownloadLeavesNoFile) {
    register_updater();
    serve(kPackagePath, http_answer(package));
    const std::uint64_t rid = check_newer();

    // The download waits for a worker; meanwhile a second one is refused and the page closes the update.
    auto downloading = sim.desktop.page_call("main", "plugin:updater|download", to_json_compact(Json{{"rid", rid}}));
    sim.loop.run_until_idle();
    EXPECT_EQ(sim.workers.pending(), 1u);
    auto second = sim.desktop.page_call("main", "plugin:updater|download", to_json_compact(Json{{"rid", rid}}));
    sim.loop.run_until_idle();
    EXPECT_EQ(second->error(), "更新正在下载中");
    auto closed = sim.desktop.page_call("main", "plugin:resources|close", to_json_compact(Json{{"rid", rid}}));
    sim.loop.run_until_idle();
    EXPECT_TRUE(closed->ok) << closed->error();

    // Running the queued worker after the close makes the download report that the update was
    // closed, and no file may remain.
    sim.workers.run_pending();
    sim.loop.run_until_idle();
    EXPECT_EQ(downloading->error(), "更新已关闭");
    EXPECT_TRUE(files_in_updates().empty());
}

TEST_F(UpdaterCommandsTest, ABadPackageIsRefusedWithItsReasonAndLeavesNoFile) {
    UpdaterLimits limits;
    // The limit equals the real package's size, so the genuine package fits but package plus
    // "extra" (5 more bytes) does not.
    limits.package_bytes = package.size();
    register_updater(limits);
    const std::string oversized = package + "extra";
    std::string flipped = package;
    // XOR with 0x20 flips one bit, turning a lowercase letter at offset 1000 into uppercase.
    flipped[1000] = static_cast<char>(flipped[1000] ^ 0x20);
    // The same file is signed with the second key pair, so the signature is well formed but does
    // not match the registered public key.
    const std::string other_signature = base64_encode(other_keys.sign(package_file, "timestamp:1"));
    struct Case {
        const char* what;
        std::string response;
        std::string signature;
        std::string error_start;
    };
    // The oversized message names the configured limit, here 300000 bytes.
    const std::string too_large = "无法下载更新: the package is larger than " + std::to_string(package.size()) + " bytes";
    const std::vector<Case> cases = {
        {"a flipped byte", http_answer(flipped), signature,
         "更新包校验失败: the package does not match its signature"},
        {"another key", http_answer(package), other_signature,
         "更新包校验失败: the package was signed with another key"},
        {"an oversized package", http_answer(oversized), signature, too_large},
        {"an oversized package without a length",
         "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + oversized, signature, too_large},
        {"a cut-off package", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n" + package.substr(0, 150000),
         signature,
         "无法下载更新: "},
        {"a missing package", http_answer("", 404, "Not Found"), signature,
         "无法下载更新: the server answered with status 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case serves its package and a document carrying that case's signature, then runs a
        // fresh check, so each download uses a new rid.
        serve(kPackagePath, c.response);
        Json document = newer_document();
        document["platforms"][std::string(update_target(OsFamily::Linux))]["signature"] = c.signature;
        serve_document(document);
        auto found = run_call("main", "plugin:updater|check", Json::object());
        ASSERT_TRUE(found->ok) << found->error();

        const auto& scripts = sim.desktop.sim_window("main")->sim_webview().evaluated_scripts();
        // Only scripts evaluated after this count belong to this download; "onEvent" 1 asks for
        // progress events.
        const std::size_t before = scripts.size();
        auto downloaded = run_call("main", "plugin:updater|download", {{"rid", found->value.at("rid")}, {"onEvent", 1}});
        ASSERT_TRUE(downloaded->settled());
        EXPECT_TRUE(downloaded->error().starts_with(c.error_start)) << downloaded->error();
        EXPECT_TRUE(files_in_updates().empty());
        // The page hears Finished only of a package that verified.
        EXPECT_TRUE(std::none_of(scripts.begin() + static_cast<std::ptrdiff_t>(before), scripts.end(),
                                 [](const std::string& script) { return script.find("\"Finished\"") != std::string::npos; }));
    }
}

TEST_F(UpdaterCommandsTest, TheBuiltInSettingsMakeAnUpdaterAndBrokenOnesSayWhatIsWrong) {
    // The built-in settings with a well-formed version must produce an updater.
    EXPECT_TRUE(make_updater(updater_settings(), "3.0.10"));
    struct Case {
        Json settings;
        std::string error;
    };
    const std::string pubkey = keys.public_key_base64();
    const std::vector<Case> cases = {
        {{{"pubkey", pubkey}}, "the updater settings name no endpoint"},
        {{{"endpoints", {"http://" + testing::main_host() + "/latest.json"}}, {"pubkey", pubkey}},
         "the updater endpoint is not an https URL"},
        {{{"endpoints", {testing::main_host_url(kEndpointPath)}}}, "updater settings: missing field `pubkey`"},
        {{{"endpoints", {testing::main_host_url(kEndpointPath)}}, {"pubkey", "not base64"}}, "the update public key is not Base64"},
    };
    for (const auto& c : cases) {
        auto made = make_updater(c.settings, "3.0.10");
        ASSERT_FALSE(made) << to_json_compact(c.settings);
        EXPECT_TRUE(made.error().message.starts_with(c.error)) << made.error().message;
    }
    // A client version of "3.0" is rejected with its own message prefix, separately from the
    // settings errors.
    EXPECT_TRUE(make_updater(updater_settings(), "3.0")
                    .error()
                    .message.starts_with("the client's version: "));
}

TEST_F(UpdaterCommandsTest, CommandsWithoutARegisteredUpdaterSayTheCheckerIsUnavailable) {
    // No updater is registered in this test, so check must fail with the unavailable text.
    EXPECT_EQ(run_call("main", "plugin:updater|check", Json::object())->error(), kUpdaterUnavailableText);
}

// The page's side: the native event and settle scripts, run in order against the real bridge
// scripts, reach the page's onEvent callback as the Started, Progress and Finished events.
TEST_F(UpdaterCommandsTest, ThePageReceivesStartedProgressAndFinishedAsTheDownloadRuns) {
    // The test is skipped rather than failed when node cannot be run.
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    register_updater();
    serve(kPackagePath, http_answer(package));
    const std::uint64_t rid = check_newer();

    auto* main = sim.desktop.sim_window("main");
    ASSERT_NE(main, nullptr);
    // The count is taken before the download so that only the scripts the download produced are
    // replayed in the harness.
    const std::size_t before = main->sim_webview().evaluated_scripts().size();
    auto downloaded = run_call("main", "plugin:updater|download", {{"rid", rid}, {"onEvent", 1}});
    ASSERT_TRUE(downloaded->ok) << downloaded->error();
    const std::vector<std::string> scripts(main->sim_webview().evaluated_scripts().begin() + static_cast<std::ptrdiff_t>(before),
                                           main->sim_webview().evaluated_scripts().end());

    // The bridge scripts are read from the source tree, so the page side under test is the shipped
    // core.js and updater.js.
    const std::string bridge = std::string(WRENHOLM_SOURCE_DIR) + "/client/src/context/bridge/";
    Json native = Json::array();
    for (const auto& s : scripts) native.push_back(s);
    // The harness loads the bridge scripts into a vm context with a stub IPC that records posted
    // messages. It settles the check with a fabricated update, then starts the download. It
    // redirects settle and event delivery to the page's own call id and channel, replays the
    // native scripts in order, and prints the call args, the downloaded flag and the events.
    const std::string harness = R"JS(
const vm = require('vm');
const fs = require('fs');
const context = vm.createContext({});
vm.runInContext('globalThis.window = globalThis;', context);
const posted = [];
context.__WRENHOLM_IPC__ = { post: (text) => posted.push(JSON.parse(text)) };
for (const name of ['core.js', 'updater.js']) vm.runInContext(fs.readFileSync(BRIDGE + name, 'utf8'), context);
const ipc = context.__WRENHOLM_IPC__;
(async () => {
  const checking = context.__WRENHOLM__.updater.check();
  ipc.settle(posted[0].id, true, { version: '3.1.0', currentVersion: '3.0.10', rid: RID });
  const update = await checking;
  const events = [];
  const downloading = update.download((event) => events.push(event));
  const call = posted[1];
  // The simulated desktop numbered the call and its channel itself; this page knows them by its own numbers.
  const settle = ipc.settle;
  ipc.settle = (id, ok, value) => settle(call.id, ok, value);
  const deliver = context.__wrenholmUpdaterEvent;
  context.__wrenholmUpdaterEvent = (channel, event) => deliver(channel === 1 ? call.args.onEvent : channel, event);
  for (const script of NATIVE) vm.runInContext(script, context);
  await downloading;
  console.log(JSON.stringify({ args: call.args, downloaded: update.downloaded, events }));
})().catch((error) => { console.log('failed: ' + error); process.exit(1); });
)JS";
    // The program defines BRIDGE, RID and NATIVE ahead of the harness text, which reads them as
    // constants.
    std::string program = "const BRIDGE = " + json_string_literal(bridge) + ";\nconst RID = " + std::to_string(rid) +
                          ";\nconst NATIVE = " + to_json_compact(native) + ";\n" + harness;
    const auto run = testing::run_node({{"harness.js", program}});
    ASSERT_EQ(run.exit_code, 0) << run.output;
    // A strict parse means node must print only the single JSON line.
    auto seen = parse_json_strict(run.output);
    ASSERT_TRUE(seen) << run.output;
    EXPECT_EQ(seen->at("args").at("rid"), rid);
    EXPECT_TRUE(seen->at("args").at("onEvent").is_number_unsigned());
    EXPECT_EQ(seen->at("downloaded"), true);
    const Json& events = seen->at("events");
    // For the 300000-byte package this expects at least four events: Started with contentLength
    // 300000, Progress events whose chunkLength values add up to 300000, and Finished last.
    ASSERT_GE(events.size(), 4u) << run.output;  // Started, at least two Progress, Finished
    EXPECT_EQ(events.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(events.back(), (Json{{"event", "Finished"}}));
    std::uint64_t total = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("event"), "Progress");
        total += events[i].at("data").at("chunkLength").get<std::uint64_t>();
    }
    EXPECT_EQ(total, package.size());
}

}  // namespace
}  // namespace wrenholm
