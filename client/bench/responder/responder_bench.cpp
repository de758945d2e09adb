// Event-loop time of the main web view's resource handler per request, by the source that answers,
// and over a replayed page load. client/bench/responder_ratio.sh runs it.
//
//   wrenholm_responder_bench FOLDER
//       builds an overlay in FOLDER (the file system it lies on decides what a file query costs),
//       an embedded table of generated files and a manifest of 780 entries, then prints one line per
//       measurement: "name nanoseconds" (median over batches), the ratios of an embedded hit to
//       the table's own lookup and decode (batches of the two taken in turns, median of the
//       per-batch ratios), and "replay_p50_ns", "replay_p99_ns" over a page load of 300 requests
//       replayed 50 times. The overlay holds 20 installed files and 20 removed paths, listed in
//       memory as an install leaves them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "build_settings.h"
#include "context/embedded_asset.h"
#include "delivery/asset_responder.h"
#include "platform/posix/file_system_posix.h"
#include "shell/test_asset_table.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

class DiscardingReply final : public ResourceReply {
public:
    void respond(WebResourceResponse response) override { kept_ = std::move(response); }
    void pass_to_network() override {}

private:
    WebResourceResponse kept_;
};

// Script-like text that compresses about as well as the front end's own files.
std::string script_text(std::size_t size, unsigned seed) {
    static const char* const words[] = {"const ", "function ", "return ", "this.", "state", "render", "(", ")",
                                        "{", "}", ";\n", "=> ", "await ", "score", "pupil", "lesson", " = ",
                                        "if (", "else ", "document.", "querySelector", "\"", "[", "]", ", "};
    std::mt19937 random(seed);
    std::string text;
    text.reserve(size + 32);
    while (text.size() < size) {
        text += words[random() % std::size(words)];
        if (random() % 7 == 0) text += std::to_string(random() % 10000);
    }
    text.resize(size);
    return text;
}

std::string digest_text(unsigned n) {
    char buffer[65];
    std::mt19937_64 random(n);
    for (int i = 0; i < 64; i += 16) std::snprintf(buffer + i, 17, "%016llx", static_cast<unsigned long long>(random()));
    return std::string(buffer, 64);
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string url(const std::string& path) { return "https://" + std::string(build_settings::main_host) + "/" + path; }
WebResourceRequest get(const std::string& path) { return WebResourceRequest{"GET", url(path), {}}; }

// Median nanoseconds per call of `run` over `batches` batches of `per_batch` calls.
template <class Run>
double median_ns(Run run, int batches, int per_batch) {
    std::vector<double> times;
    for (int b = 0; b < batches; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < per_batch; ++i) run();
        const auto elapsed = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
        times.push_back(elapsed / per_batch);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Two measurements taken in turns, batch by batch, so that both meet the same load of a shared
// machine: the median nanoseconds per call of each, and the median of the per-batch ratios a / b.
struct Paired {
    double a_ns;
    double b_ns;
    double ratio;
};

template <class RunA, class RunB>
Paired paired_median_ns(RunA run_a, RunB run_b, int batches, int per_batch) {
    std::vector<double> a_times;
    std::vector<double> b_times;
    std::vector<double> ratios;
    for (int b = 0; b < batches; ++b) {
        const double a = median_ns(run_a, 1, per_batch);
        const double bt = median_ns(run_b, 1, per_batch);
        a_times.push_back(a);
        b_times.push_back(bt);
        ratios.push_back(a / bt);
    }
    const auto median = [](std::vector<double>& values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    return {median(a_times), median(b_times), median(ratios)};
}

int run(const fs::path& folder) {
    FileSystemPosix files;
    const fs::path root = folder / "overlay";
    auto overlay = init_overlay(files, root, "3.0.10", [](std::string_view) {});

    // The embedded front end: 40 scripts of 1 to 64 KB, one of 1 KB and one of 2 MB.
    std::map<std::string, std::string> embedded;
    std::vector<std::string> embedded_paths;
    embedded["/static/one-kb.js"] = script_text(1024, 1);
    embedded["/static/two-mb.js"] = script_text(2 * 1024 * 1024, 2);
    embedded["/index.html"] = "<!doctype html><title>home</title>" + script_text(4000, 3);
    for (unsigned i = 0; i < 40; ++i) {
        const std::string path = "static/chunk-" + std::to_string(i) + ".js";
        embedded["/" + path] = script_text(1024u << (i % 7), 10 + i);
        embedded_paths.push_back(path);
    }
    testing::TestAssetTable table(embedded);

    // The manifest, as large as the shipped one.
    std::string manifest = R"({"version":1,"files":{)";
    std::vector<std::string> online_paths;
    for (unsigned i = 0; i < 780; ++i) {
        const std::string path = "assets/media/item_" + std::to_string(i) + ".webp";
        const std::string digest = digest_text(i);
        if (i > 0) manifest += ',';
        manifest += "\"/" + path + R"(":{"sha256":")" + digest + R"(","size":)" + std::to_string(5000 + i) +
                    R"(,"url":"/client-resources/)" + digest + R"(.webp"})";
        online_paths.push_back(path);
    }
    manifest += "}}";

    // The overlay: 20 files of 1 KB, 20 removed paths.
    std::vector<std::string> overlay_paths;
    PathSet removed;
    for (unsigned i = 0; i < 20; ++i) {
        const std::string path = "static/patched-" + std::to_string(i) + ".js";
        write(root / "current" / path, script_text(1024, 100 + i));
        overlay_paths.push_back(path);
        removed.insert("static/removed-" + std::to_string(i) + ".js");
    }
    overlay->replace_deleted(removed);
    reload_current_files(*overlay);  // as an install leaves it

    AssetResponder responder;
    responder.assets = table.assets();
    responder.overlay = overlay;
    for (const auto& [key, bytes] : embedded) responder.release_set.insert(key.substr(1));
    responder.embedded_manifest = parse_resource_manifest(manifest);
    std::vector<std::unique_ptr<ResourceReply>> parked;
    responder.defer_online = [&parked](OnlineFetch, std::unique_ptr<ResourceReply> reply) {
        parked.push_back(std::move(reply));
    };
    responder.cancel_prefetches = [] {};

    // The request is the web view adapter's, made before the handler runs; what is timed starts with
    // the reply the adapter hands over.
    auto request = [&responder, &parked](const WebResourceRequest& made) {
        respond_to_web_resource(responder, made, std::make_unique<DiscardingReply>());
        if (parked.size() > 4096) parked.clear();
    };

    const WebResourceRequest one_kb = get("static/one-kb.js");
    const WebResourceRequest two_mb = get("static/two-mb.js");
    const WebResourceRequest patched = get(overlay_paths[0]);
    const WebResourceRequest removed_path = get("static/removed-0.js");
    const WebResourceRequest elsewhere = get("api/lessons");
    const WebResourceRequest unknown = get("static/not-anywhere.js");
    const WebResourceRequest online = get(online_paths[123]);

    const double overlay_hit = median_ns([&] { request(patched); }, 21, 2000);
    // The embedded table's own lookup and decode of the same file, the baseline of the ratios.
    const auto table_one_kb = [&] { (void)get_builtin_asset(responder.assets, "/static/one-kb.js"); };
    const auto table_two_mb = [&] { (void)get_builtin_asset(responder.assets, "/static/two-mb.js"); };
    const Paired hit_1k = paired_median_ns([&] { request(one_kb); }, table_one_kb, 41, 2000);
    const double embedded_1k = hit_1k.a_ns;
    const double table_1k = hit_1k.b_ns;
    const double resolve_1k = median_ns([&] { (void)resolve_embedded_asset(responder.assets, "static/one-kb.js"); }, 21, 2000);
    // The usual case on a user's machine: no overlay version installed, so no "current" folder.
    auto bare_overlay = init_overlay(files, folder / "bare-overlay", "3.0.10", [](std::string_view) {});
    responder.overlay = bare_overlay;
    const Paired hit_1k_bare = paired_median_ns([&] { request(one_kb); }, table_one_kb, 41, 2000);
    const double embedded_1k_bare = hit_1k_bare.a_ns;
    const double online_bare = median_ns([&] { request(online); }, 21, 2000);
    responder.overlay = overlay;
    const Paired hit_2m = paired_median_ns([&] { request(two_mb); }, table_two_mb, 11, 10);
    const double embedded_2m = hit_2m.a_ns;
    const double table_2m = hit_2m.b_ns;
    const double resolve_2m = median_ns([&] { (void)resolve_embedded_asset(responder.assets, "static/two-mb.js"); }, 11, 10);
    const double deleted = median_ns([&] { request(removed_path); }, 21, 2000);
    const double filtered = median_ns([&] { request(elsewhere); }, 21, 2000);
    const double pass_through = median_ns([&] { request(unknown); }, 21, 2000);
    const double deferral = median_ns([&] { request(online); }, 21, 2000);
    // The same with the overlay carrying its own copy of the manifest: read and compared each time,
    // read as JSON only when it changed.
    write(root / "current" / std::string(kClientResourceManifestFile), manifest);
    reload_current_files(*overlay);
    const double deferral_overlay_copy = median_ns([&] { request(online); }, 21, 500);
    const double parse_manifest = median_ns([&] { (void)parse_resource_manifest(manifest); }, 11, 20);
    fs::remove(root / "current" / std::string(kClientResourceManifestFile));
    reload_current_files(*overlay);

    std::printf("manifest_bytes %zu\n", manifest.size());
    std::printf("overlay_hit_1k_ns %.0f\n", overlay_hit);
    std::printf("embedded_hit_1k_ns %.0f\n", embedded_1k);
    std::printf("table_lookup_decode_1k_ns %.0f\n", table_1k);
    std::printf("table_lookup_decode_type_1k_ns %.0f\n", resolve_1k);
    std::printf("embedded_hit_1k_no_overlay_ns %.0f\n", embedded_1k_bare);
    std::printf("ratio_1k_no_overlay %.3f\n", hit_1k_bare.ratio);
    std::printf("online_deferral_no_overlay_ns %.0f\n", online_bare);
    std::printf("embedded_hit_2m_ns %.0f\n", embedded_2m);
    std::printf("table_lookup_decode_2m_ns %.0f\n", table_2m);
    std::printf("table_lookup_decode_type_2m_ns %.0f\n", resolve_2m);
    std::printf("ratio_1k %.3f\n", hit_1k.ratio);
    std::printf("ratio_2m %.3f\n", hit_2m.ratio);
    std::printf("deleted_path_ns %.0f\n", deleted);
    std::printf("filtered_out_ns %.0f\n", filtered);
    std::printf("pass_through_ns %.0f\n", pass_through);
    std::printf("online_deferral_ns %.0f\n", deferral);
    std::printf("online_deferral_overlay_copy_ns %.0f\n", deferral_overlay_copy);
    std::printf("manifest_parse_ns %.0f\n", parse_manifest);

    // A page load: the document, the scripts, patched and removed files, calls the filter refuses,
    // unknown paths and the media of the manifest; 300 requests in a fixed shuffled order.
    std::vector<WebResourceRequest> load{get("")};
    for (const std::string& path : embedded_paths) load.push_back(get(path));
    for (const std::string& path : overlay_paths) load.push_back(get(path));
    for (unsigned i = 0; i < 10; ++i) load.push_back(get("static/removed-" + std::to_string(i) + ".js"));
    for (unsigned i = 0; i < 20; ++i) load.push_back(get("api/call-" + std::to_string(i)));
    for (unsigned i = 0; i < 20; ++i) load.push_back(get("static/unknown-" + std::to_string(i) + ".js"));
    for (unsigned i = 0; load.size() < 300; ++i) load.push_back(get(online_paths[(i * 7) % online_paths.size()]));
    std::shuffle(load.begin() + 1, load.end(), std::mt19937(7));

    std::vector<double> per_request;
    for (int round = 0; round < 50; ++round) {
        for (const WebResourceRequest& made : load) {
            const auto start = Clock::now();
            request(made);
            per_request.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
    }
    std::sort(per_request.begin(), per_request.end());
    std::printf("replay_requests %zu\n", load.size());
    std::printf("replay_p50_ns %.0f\n", per_request[per_request.size() / 2]);
    std::printf("replay_p99_ns %.0f\n", per_request[per_request.size() * 99 / 100]);
    return 0;
}

}  // namespace
}  // namespace wrenholm

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    return wrenholm::run(argv[1]);
}
