// Keeps "release-source.json" of the embedded front end in step with its folder.
//
// The client answers the main web view from the embedded copy only for the paths that this record
// lists, and takes its "version" as the base version of front-end overlays. A record that lags
// behind the folder silently sends the new files to the network and lets an overlay apply to the
// wrong base, so the build refuses to go on with a stale one (--check), and a developer refreshes
// it with --write (scripts/update-release-source).
//
//   release_source_gen --write DIR --version V    rewrite DIR/release-source.json when it is stale
//   release_source_gen --check DIR --version V    exit 1 naming the first difference when stale
//
// The generation time is not compared: it would make every record stale the moment it is written.
// "sourceCommit" is derived from the listed files alone, so that it stays put across commits that
// do not touch the front end.

#include "base/result.h"

#include <openssl/evp.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace wrenholm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kRecordName = "release-source.json";
constexpr std::string_view kResourceManifestName = "client-resource-manifest.json";
constexpr std::string_view kEdition = "online";
constexpr std::string_view kUpdateHint = "run scripts/update-release-source";

struct ListedFile {
    std::string file;    // relative to the folder, "/" between levels, no leading "/"
    std::string sha256;  // lower-case hex
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

std::string to_hex(std::span<const unsigned char> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

struct DigestContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// SHA-256 over input that arrives in pieces, through OpenSSL's EVP interface.
class Sha256 {
public:
    Result<void> start() {
        ctx_.reset(EVP_MD_CTX_new());
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
            return fail("cannot start SHA-256");
        }
        return {};
    }
    Result<void> update(std::string_view piece) {
        if (EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size()) != 1) {
            return fail("cannot hash");
        }
        return {};
    }
    Result<std::string> finish_hex() {
        std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(ctx_.get(), digest.data(), &length) != 1) {
            return fail("cannot finish SHA-256");
        }
        return to_hex(std::span(digest.data(), length));
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestContextFree> ctx_;
};

Result<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return fail("cannot read " + path.string());
    return bytes;
}

Result<std::string> sha256_of_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open " + path.string());
    Sha256 hash;
    if (auto started = hash.start(); !started) return fail(started.error());
    std::array<char, 64 * 1024> buffer{};
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got == 0) break;
        if (auto fed = hash.update(std::string_view(buffer.data(), got)); !fed) return fail(fed.error());
    }
    if (in.bad()) return fail("cannot read " + path.string());
    return hash.finish_hex();
}

// Every regular file below `dir` except the record itself, sorted in byte order of the path.
// A link or other special file is refused: what the build embeds must be what lies in the folder.
Result<std::vector<ListedFile>> scan_folder(const fs::path& dir) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return fail(dir.string() + " is not a folder");
    std::vector<ListedFile> files;
    fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec);
    if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
    for (const fs::recursive_directory_iterator end{}; it != end; it.increment(ec)) {
        if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
        const fs::directory_entry& entry = *it;
        const fs::file_status status = entry.symlink_status(ec);
        if (ec) return fail("cannot inspect " + entry.path().string() + ": " + ec.message());
        if (fs::is_directory(status)) continue;
        const std::string relative = entry.path().lexically_relative(dir).generic_string();
        if (!fs::is_regular_file(status)) return fail(relative + " is not a regular file");
        if (relative == kRecordName) continue;
        auto digest = sha256_of_file(entry.path());
        if (!digest) return fail(digest.error());
        files.push_back({relative, std::move(*digest)});
    }
    if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
    std::sort(files.begin(), files.end(), [](const ListedFile& a, const ListedFile& b) { return a.file < b.file; });
    return files;
}

// A stable stand-in for a commit id: the SHA-256 over "path sha256" lines, cut to 40 digits.
Result<std::string> source_commit_of(const std::vector<ListedFile>& files) {
    Sha256 hash;
    if (auto started = hash.start(); !started) return fail(started.error());
    for (const ListedFile& f : files) {
        const std::string line = f.file + " " + f.sha256 + "\n";
        if (auto fed = hash.update(line); !fed) return fail(fed.error());
    }
    auto hex = hash.finish_hex();
    if (!hex) return fail(hex.error());
    return hex->substr(0, 40);
}

std::string utc_now_text() {
    const auto now = std::chrono::system_clock::now();
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    std::array<char, 32> text{};
    std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &parts);
    std::array<char, 48> full{};
    std::snprintf(full.data(), full.size(), "%s.%03dZ", text.data(), static_cast<int>(millis));
    return full.data();
}

Json make_record(std::string_view version, const std::vector<ListedFile>& files, std::string_view commit,
                 std::string_view generated_at) {
    Json list = Json::array();
    for (const ListedFile& f : files) list.push_back({{"file", f.file}, {"sha256", f.sha256}});
    return Json{{"version", version},
                {"edition", kEdition},
                {"sourceCommit", commit},
                {"generatedAt", generated_at},
                {"files", std::move(list)}};
}

std::string short_digest(const std::string& hex) { return hex.substr(0, 12); }

// The first way in which the record on disk differs from the folder, or nothing when it is current.
std::optional<std::string> first_difference(const Json& record, std::string_view version,
                                            const std::vector<ListedFile>& files, std::string_view commit) {
    if (!record.is_object()) return "the record is not a JSON object";
    const auto text_member = [&](std::string_view key) -> std::optional<std::string> {
        const auto it = record.find(key);
        if (it == record.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    const auto listed_version = text_member("version");
    if (listed_version != std::optional<std::string>(version)) {
        return "\"version\" is " + (listed_version ? "\"" + *listed_version + "\"" : std::string("missing")) +
               ", expected \"" + std::string(version) + "\"";
    }
    if (text_member("edition") != std::optional<std::string>(kEdition)) {
        return "\"edition\" is not \"" + std::string(kEdition) + "\"";
    }
    const auto list = record.find("files");
    if (list == record.end() || !list->is_array()) return "\"files\" is missing or not a list";

    std::size_t i = 0;
    for (; i < list->size() && i < files.size(); ++i) {
        const Json& entry = (*list)[i];
        const auto file = entry.is_object() ? entry.find("file") : entry.end();
        const auto sha = entry.is_object() ? entry.find("sha256") : entry.end();
        if (file == entry.end() || !file->is_string() || sha == entry.end() || !sha->is_string()) {
            return "entry " + std::to_string(i + 1) + " of \"files\" is not {\"file\", \"sha256\"}";
        }
        const std::string listed = file->get<std::string>();
        const ListedFile& actual = files[i];
        if (listed != actual.file) {
            // Both lists are sorted, so the smaller name is the one the other side lacks.
            if (actual.file < listed) return actual.file + " is in the folder but not listed";
            return listed + " is listed but not in the folder";
        }
        if (sha->get<std::string>() != actual.sha256) {
            return actual.file + " has changed (listed sha256 " + short_digest(sha->get<std::string>()) +
                   "…, now " + short_digest(actual.sha256) + "…)";
        }
    }
    if (i < files.size()) return files[i].file + " is in the folder but not listed";
    if (i < list->size()) {
        const Json& entry = (*list)[i];
        if (entry.is_object() && entry.contains("file") && entry["file"].is_string()) {
            return entry["file"].get<std::string>() + " is listed but not in the folder";
        }
        return "\"files\" lists more entries than the folder holds";
    }
    if (text_member("sourceCommit") != std::optional<std::string>(commit)) {
        return "\"sourceCommit\" does not match the listed files";
    }
    return std::nullopt;
}

// The resource manifest names what the client fetches online; a path that is also embedded would
// be answered from two places, so none may name a file of the folder.
std::optional<std::string> resource_manifest_overlap(const fs::path& dir, const std::vector<ListedFile>& files) {
    const fs::path path = dir / kResourceManifestName;
    std::error_code ec;
    if (!fs::exists(path, ec)) return std::nullopt;
    auto bytes = read_file(path);
    if (!bytes) return bytes.error().message;
    const Json manifest = Json::parse(*bytes, nullptr, false);
    if (manifest.is_discarded() || !manifest.is_object() || !manifest.contains("files") ||
        !manifest["files"].is_object()) {
        return std::string(kResourceManifestName) + " has no \"files\" object";
    }
    for (const auto& [key, value] : manifest["files"].items()) {
        if (key.empty() || key.front() != '/') continue;
        const std::string relative = key.substr(1);
        const bool embedded = relative == kRecordName ||
            std::binary_search(files.begin(), files.end(), ListedFile{relative, {}},
                               [](const ListedFile& a, const ListedFile& b) { return a.file < b.file; });
        if (embedded) return std::string(kResourceManifestName) + " lists " + key + ", which is a file of the folder";
    }
    return std::nullopt;
}

// Written next to the target and renamed over it, so that an interrupted run leaves the old record.
Result<void> write_whole(const fs::path& path, const std::string& text) {
    const fs::path temporary = path.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot create " + temporary.string());
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.flush();
        if (!out) return fail("cannot write " + temporary.string());
    }
    std::error_code ec;
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return fail("cannot replace " + path.string());
    }
    return {};
}

struct Options {
    enum class Mode { check, write } mode = Mode::check;
    fs::path dir;
    std::string version;
};

Result<Options> parse_arguments(int argc, char** argv) {
    Options options;
    bool have_mode = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if ((arg == "--check" || arg == "--write") && i + 1 < argc && !have_mode) {
            options.mode = arg == "--check" ? Options::Mode::check : Options::Mode::write;
            options.dir = argv[++i];
            have_mode = true;
        } else if (arg == "--version" && i + 1 < argc) {
            options.version = argv[++i];
        } else {
            return fail("unexpected argument " + std::string(arg));
        }
    }
    if (!have_mode || options.version.empty()) {
        return fail("usage: release_source_gen (--check DIR | --write DIR) --version VERSION");
    }
    return options;
}

int run(int argc, char** argv) {
    auto options = parse_arguments(argc, argv);
    if (!options) {
        std::cerr << options.error().message << '\n';
        return 2;
    }
    const fs::path record_path = options->dir / kRecordName;

    auto files = scan_folder(options->dir);
    if (!files) {
        std::cerr << "release-source: " << files.error().message << '\n';
        return 1;
    }
    auto commit = source_commit_of(*files);
    if (!commit) {
        std::cerr << "release-source: " << commit.error().message << '\n';
        return 1;
    }
    if (auto overlap = resource_manifest_overlap(options->dir, *files)) {
        std::cerr << "release-source: " << *overlap << '\n';
        return 1;
    }

    std::optional<std::string> difference = "the record does not exist";
    std::error_code ec;
    if (fs::exists(record_path, ec)) {
        auto bytes = read_file(record_path);
        if (!bytes) {
            std::cerr << "release-source: " << bytes.error().message << '\n';
            return 1;
        }
        const Json record = Json::parse(*bytes, nullptr, false);
        difference = record.is_discarded() ? std::optional<std::string>("the record is not valid JSON")
                                           : first_difference(record, options->version, *files, *commit);
    }

    if (options->mode == Options::Mode::check) {
        if (!difference) return 0;
        std::cerr << record_path.string() << " is stale: " << *difference << "; " << kUpdateHint << '\n';
        return 1;
    }
    if (!difference) {
        std::cout << record_path.string() << " is up to date (" << files->size() << " files)\n";
        return 0;
    }
    const Json record = make_record(options->version, *files, *commit, utc_now_text());
    if (auto written = write_whole(record_path, record.dump(2) + "\n"); !written) {
        std::cerr << "release-source: " << written.error().message << '\n';
        return 1;
    }
    std::cout << "wrote " << record_path.string() << " (" << files->size() << " files; " << *difference << ")\n";
    return 0;
}

}  // namespace
}  // namespace wrenholm

int main(int argc, char** argv) {
    try {
        return wrenholm::run(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "release-source: " << e.what() << '\n';
        return 1;
    }
}
