#pragma once

// A FileSystem on std::filesystem for the update checker's tests: what the updater uses (create,
// remove, create_directories, info, list), plain and without the real adapter's care for crashes.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "framework/file_system.h"

namespace wrenholm::test {

class PlainFileSystem final : public FileSystem {
public:
    Result<std::optional<std::string>> read_small(const std::filesystem::path&, std::size_t) override {
        return fail("not used by these tests");
    }
    Result<std::unique_ptr<FileReader>> open_read(const std::filesystem::path&) override {
        return fail("not used by these tests");
    }
    Result<std::unique_ptr<FileWriter>> create(const std::filesystem::path& path, CreateMode mode) override {
        if (mode == CreateMode::Exclusive && std::filesystem::exists(std::filesystem::symlink_status(path))) {
            return fail(path.string() + ": File exists (os error 17)");
        }
        auto writer = std::make_unique<Writer>(path);
        if (!writer->out) return fail(path.string() + ": cannot create");
        return std::unique_ptr<FileWriter>(std::move(writer));
    }
    Result<void> write_atomically(const std::filesystem::path&, std::string_view) override {
        return fail("not used by these tests");
    }
    Result<FileInfo> info(const std::filesystem::path& path) override {
        std::error_code ec;
        const auto status = std::filesystem::symlink_status(path, ec);
        FileInfo out;
        if (status.type() == std::filesystem::file_type::regular) {
            out.kind = FileKind::Regular;
            out.size = std::filesystem::file_size(path, ec);
        } else if (status.type() == std::filesystem::file_type::directory) {
            out.kind = FileKind::Directory;
        }
        return out;
    }
    Result<std::vector<std::string>> list(const std::filesystem::path& folder) override {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }
    Result<void> create_directories(const std::filesystem::path& folder) override {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        if (ec) return fail(ec.message());
        return {};
    }
    Result<void> rename(const std::filesystem::path&, const std::filesystem::path&) override {
        return fail("not used by these tests");
    }
    Result<void> remove(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        if (ec) return fail(ec.message());
        return {};
    }
    Result<void> remove_all(const std::filesystem::path& path) override {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
        if (ec) return fail(ec.message());
        return {};
    }
    Result<void> sync_directory(const std::filesystem::path&) override { return {}; }

private:
    struct Writer final : FileWriter {
        explicit Writer(const std::filesystem::path& path) : out(path, std::ios::binary | std::ios::trunc) {}
        Result<void> write(std::string_view bytes) override {
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            if (!out) return fail("write failed");
            return {};
        }
        Result<void> sync() override { return {}; }
        Result<void> close() override {
            out.close();
            if (!out) return fail("close failed");
            return {};
        }
        std::ofstream out;
    };
};

}  // namespace wrenholm::test
