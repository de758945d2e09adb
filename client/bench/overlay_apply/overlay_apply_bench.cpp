// The whole installation of an overlay package from a loopback HTTPS server, as the update job runs
// it: download into memory, digest, staging, extraction, verification, manifest rewrite and swap,
// with the peak resident memory of the process. client/bench/overlay_apply_ratio.sh runs it against
// curl, unzip and sha256sum.
//
//   wrenholm_overlay_apply_bench serve PACKAGE FOLDER
//       serves PACKAGE (any path) on 127.0.0.1 as the maker's main web host, with a certificate of
//       a test CA; writes FOLDER/ca.pem and FOLDER/port, then serves until it is ended by a signal.
//   wrenholm_overlay_apply_bench apply FOLDER OVERLAY SHA256
//       installs the served package into the overlay folder OVERLAY (base version "base", package
//       version "bench"); prints "seconds S", "package_bytes N" and "peak_rss_bytes N".

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "build_settings.h"
#include "delivery/overlay.h"
#include "delivery/overlay_update.h"
#include "net/tls_test_server.h"
#include "platform/net/http_client_curl.h"
#include "platform/posix/file_system_posix.h"
#include "platform/sim/event_loop_sim.h"

namespace wrenholm {
namespace {

const std::string kHost(build_settings::main_host);

std::string read_all(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int serve(const std::string& package_path, const std::filesystem::path& folder) {
    const std::string package = read_all(package_path);
    const auto certificates = test::TestCertificates::make({kHost});
    test::TlsTestServer server(certificates, [&package](test::ServedRequest& r) {
        if (!r.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n")) return;
        for (std::size_t at = 0; at < package.size(); at += 1 << 20) {
            if (!r.send(std::string_view(package).substr(at, 1 << 20))) return;
        }
    });
    certificates.write_ca_pem(folder / "ca.pem");
    std::ofstream(folder / "port") << server.port() << "\n";
    for (;;) ::pause();
}

int apply(const std::filesystem::path& folder, const std::filesystem::path& overlay_root, const std::string& sha256) {
    int port = 0;
    std::ifstream(folder / "port") >> port;
    HttpClientCurl http({.ca_file = folder / "ca.pem",
                         .connect_to = {kHost + ":443:127.0.0.1:" + std::to_string(port)},
                         .proxy = {}});
    FileSystemPosix files;
    EventLoopSim clock;
    auto overlay = init_overlay(files, overlay_root, "base", [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    });
    std::uint64_t package_bytes = 0;
    const OverlayUpdateRequest request{"https://" + kHost + "/overlay/bench.zip", "bench", "base", sha256};
    const auto start = std::chrono::steady_clock::now();
    auto staged = stage_overlay_update(*overlay, http, clock, request,
                                       [&package_bytes](std::string_view, std::uint64_t n, std::optional<std::uint64_t>) {
                                           package_bytes = n;
                                       });
    if (staged) staged = swap_in_staged_update(*overlay, request.version);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (!staged) {
        std::fprintf(stderr, "%s\n", staged.error().message.c_str());
        return 1;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.4f\npackage_bytes %llu\npeak_rss_bytes %ld\n", elapsed.count(),
                static_cast<unsigned long long>(package_bytes), usage.ru_maxrss * 1024L);
    return 0;
}

}  // namespace
}  // namespace wrenholm

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 3 && args[0] == "serve") return wrenholm::serve(args[1], args[2]);
    if (args.size() == 4 && args[0] == "apply") return wrenholm::apply(args[1], args[2], args[3]);
    std::fprintf(stderr, "usage: %s serve PACKAGE FOLDER | apply FOLDER OVERLAY SHA256\n", argv[0]);
    return 2;
}
