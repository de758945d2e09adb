// Extraction and verification of an overlay package as the update job runs them, timed, with the
// peak resident memory of the process. client/bench/overlay_package_ratio.sh runs it against
// unzip and sha256sum.
//
//   wrenholm_overlay_package_bench make PACKAGE [MIB] [FILES]
//       writes a package of FILES entries (default 4000: the manifest and FILES - 1 files of
//       random, hence incompressible, bytes, deflated) of about MIB MiB (default 64).
//   wrenholm_overlay_package_bench extract PACKAGE FOLDER [--no-sync]
//       reads the package into memory and unpacks and verifies it into FOLDER/staging; prints
//       "seconds S", "package_bytes N" and "peak_rss_bytes N". --no-sync leaves out the syncs of
//       files and folders, to show what they cost.

#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "delivery/package_extraction.h"
#include "delivery/zip_forge.h"
#include "platform/posix/file_system_posix.h"

namespace wrenholm {
namespace {

// The real file system with syncs that do nothing.
class FileSystemWithoutSync final : public FileSystem {
public:
    explicit FileSystemWithoutSync(FileSystem& real) : real_(real) {}

    Result<std::optional<std::string>> read_small(const std::filesystem::path& path, std::size_t limit) override {
        return real_.read_small(path, limit);
    }
    Result<std::unique_ptr<FileReader>> open_read(const std::filesystem::path& path) override {
        return real_.open_read(path);
    }
    Result<std::unique_ptr<FileWriter>> create(const std::filesystem::path& path, CreateMode mode) override {
        auto writer = real_.create(path, mode);
        if (!writer) return fail(writer.error());
        return std::unique_ptr<FileWriter>(std::make_unique<Writer>(std::move(*writer)));
    }
    Result<void> write_atomically(const std::filesystem::path& path, std::string_view bytes) override {
        return real_.write_atomically(path, bytes);
    }
    Result<FileInfo> info(const std::filesystem::path& path) override { return real_.info(path); }
    Result<std::vector<std::string>> list(const std::filesystem::path& folder) override { return real_.list(folder); }
    Result<void> create_directories(const std::filesystem::path& folder) override {
        return real_.create_directories(folder);
    }
    Result<void> rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
        return real_.rename(from, to);
    }
    Result<void> remove(const std::filesystem::path& path) override { return real_.remove(path); }
    Result<void> remove_all(const std::filesystem::path& path) override { return real_.remove_all(path); }
    Result<void> sync_directory(const std::filesystem::path&) override { return {}; }
    Result<void> sync_file_system(const std::filesystem::path&) override { return {}; }

private:
    class Writer final : public FileWriter {
    public:
        explicit Writer(std::unique_ptr<FileWriter> real) : real_(std::move(real)) {}
        Result<void> write(std::string_view bytes) override { return real_->write(bytes); }
        Result<void> sync() override { return {}; }
        Result<void> close() override { return real_->close(); }

    private:
        std::unique_ptr<FileWriter> real_;
    };
    FileSystem& real_;
};

int make_package(const std::string& path, std::size_t mib, std::size_t entries) {
    const std::size_t files = entries - 1;
    const std::size_t size = (mib << 20) / files;
    std::mt19937_64 random(20261214);
    std::vector<testing::ForgedEntry> forged;
    std::string listed;
    for (std::size_t i = 0; i < files; ++i) {
        std::string content(size, '\0');
        for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
            const std::uint64_t word = random();
            std::memcpy(content.data() + at, &word, 8);
        }
        const std::string name = "assets/" + std::to_string(i % 40) + "/file-" + std::to_string(i) + ".bin";
        if (!listed.empty()) listed += ",";
        listed += R"({"path":")" + name + R"(","sha256":")" + sha256_hex(content) + R"("})";
        forged.push_back({.name = name, .content = std::move(content), .deflate = true});
    }
    forged.insert(forged.begin(), testing::ForgedEntry{
        .name = "overlay-manifest.json",
        .content = R"({"version":"bench","base_version":"base","deleted":[],"files":[)" + listed + "]}"});
    const std::string package = testing::forge_zip(forged);
    std::ofstream(path, std::ios::binary).write(package.data(), static_cast<std::streamsize>(package.size()));
    std::printf("package_bytes %zu\n", package.size());
    return 0;
}

int extract_package(const std::string& path, const std::filesystem::path& folder, bool sync) {
    std::string package;
    {
        std::ifstream in(path, std::ios::binary | std::ios::ate);
        package.resize(static_cast<std::size_t>(in.tellg()));
        in.seekg(0);
        in.read(package.data(), static_cast<std::streamsize>(package.size()));
    }
    FileSystemPosix real;
    FileSystemWithoutSync without_sync(real);
    FileSystem& files = sync ? static_cast<FileSystem&>(real) : without_sync;
    const std::filesystem::path staging = folder / "staging";
    if (auto made = files.create_directories(staging); !made) {
        std::fprintf(stderr, "%s\n", made.error().message.c_str());
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    auto record = extract_update_package(files, package, staging);
    if (!record) {
        std::fprintf(stderr, "%s\n", record.error().message.c_str());
        return 1;
    }
    auto manifest = verify_staged_package(files, staging, "bench", "base", std::move(*record));
    if (!manifest) {
        std::fprintf(stderr, "%s\n", manifest.error().message.c_str());
        return 1;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("seconds %.4f\npackage_bytes %zu\npeak_rss_bytes %ld\n", elapsed.count(), package.size(),
                usage.ru_maxrss * 1024L);
    return 0;
}

}  // namespace
}  // namespace wrenholm

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "make") {
        const std::size_t mib = args.size() > 2 ? std::stoul(args[2]) : 64;
        const std::size_t entries = args.size() > 3 ? std::stoul(args[3]) : 4000;
        return wrenholm::make_package(args[1], mib, entries);
    }
    if (args.size() >= 3 && args[0] == "extract") {
        return wrenholm::extract_package(args[1], args[2], !(args.size() > 3 && args[3] == "--no-sync"));
    }
    std::fprintf(stderr, "usage: %s make PACKAGE [MIB] [FILES] | extract PACKAGE FOLDER [--no-sync]\n", argv[0]);
    return 2;
}
