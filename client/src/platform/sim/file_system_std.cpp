#include "platform/sim/file_system_std.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/path_text.h"
#include "base/random_name.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

// The library reports errno values in the generic category; other codes (Windows' own) keep the
// library's text with the same " (os error N)" tail.
Error error_of(const std::error_code& error) {
    if (error.category() == std::generic_category()) return os_error(error.value());
    return Error(error.message() + " (os error " + std::to_string(error.value()) + ")", error.value());
}

Result<fs::file_status> status_of(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error && status.type() != fs::file_type::not_found) return fail(error_of(error));
    return status;
}

// What opening the name for reading would answer: a link is refused, as O_NOFOLLOW would.
Result<void> check_readable(const fs::file_status& status) {
    switch (status.type()) {
        case fs::file_type::regular: return {};
        case fs::file_type::not_found: return fail(os_error(ENOENT));
        case fs::file_type::directory: return fail(os_error(EISDIR));
        case fs::file_type::symlink: return fail(os_error(ELOOP));
        default: return fail("not a regular file");
    }
}

std::int64_t nanoseconds_since_epoch(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(system.time_since_epoch()).count();
}

class StdFileReader final : public FileReader {
public:
    StdFileReader(std::ifstream in, std::uint64_t size) : in_(std::move(in)), size_(size) {}

    Result<std::size_t> read(std::span<char> buffer) override {
        if (buffer.empty() || in_.eof()) return std::size_t{0};
        in_.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in_.bad()) return fail(os_error(EIO));
        return static_cast<std::size_t>(in_.gcount());
    }
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    std::ifstream in_;
    std::uint64_t size_;
};

class StdFileWriter final : public FileWriter {
public:
    explicit StdFileWriter(std::ofstream out) : out_(std::move(out)) {}

    Result<void> write(std::string_view bytes) override {
        if (!out_.is_open()) return fail(os_error(EBADF));
        out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out_) return fail(os_error(EIO));
        return {};
    }
    Result<void> sync() override {
        if (!out_.is_open()) return fail(os_error(EBADF));
        if (!out_.flush()) return fail(os_error(EIO));
        return {};
    }
    Result<void> close() override {
        if (!out_.is_open()) return {};
        out_.close();
        if (!out_) return fail(os_error(EIO));
        return {};
    }

private:
    std::ofstream out_;
};

Result<std::ofstream> open_for_writing(const fs::path& path, CreateMode mode) {
    const fs::file_status status = WRENHOLM_TRY_TAKE(status_of(path));
    if (status.type() != fs::file_type::not_found) {
        if (mode == CreateMode::Exclusive) return fail(os_error(EEXIST));
        if (status.type() == fs::file_type::symlink) return fail(os_error(ELOOP));
        if (status.type() == fs::file_type::directory) return fail(os_error(EISDIR));
        if (status.type() != fs::file_type::regular) return fail("not a regular file");
    } else {
        std::error_code error;
        if (!fs::is_directory(path.has_parent_path() ? path.parent_path() : fs::path("."), error)) {
            return fail(os_error(ENOENT));
        }
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(os_error(EACCES));
    return out;
}

}  // namespace

Result<std::optional<std::string>> FileSystemStd::read_small(const std::filesystem::path& path, std::size_t limit) {
    const fs::file_status status = WRENHOLM_TRY_TAKE(status_of(path));
    if (status.type() == fs::file_type::not_found) return std::optional<std::string>();
    // A link is followed here, as the POSIX form's open() does; what it names must be a regular file.
    std::error_code error;
    const fs::file_status target = fs::status(path, error);
    if (target.type() == fs::file_type::not_found) return std::optional<std::string>();
    if (error) return fail(error_of(error));
    if (target.type() == fs::file_type::directory) return fail(os_error(EISDIR));
    if (target.type() != fs::file_type::regular) return fail("not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error(EACCES));
    // Read in pieces: the limit is a bound (often hundreds of megabytes), not the file's size.
    std::string content;
    char piece[64 * 1024];
    while (content.size() <= limit) {
        const std::size_t wanted = std::min(sizeof piece, limit + 1 - content.size());
        in.read(piece, static_cast<std::streamsize>(wanted));
        if (in.bad()) return fail(os_error(EIO));
        content.append(piece, static_cast<std::size_t>(in.gcount()));
        if (in.eof()) break;
    }
    if (content.size() > limit) return fail("the file is larger than " + std::to_string(limit) + " bytes");
    return std::optional<std::string>(std::move(content));
}

Result<std::unique_ptr<FileReader>> FileSystemStd::open_read(const std::filesystem::path& path) {
    const fs::file_status status = WRENHOLM_TRY_TAKE(status_of(path));
    WRENHOLM_TRY(check_readable(status));
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    if (error) return fail(error_of(error));
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(os_error(EACCES));
    return std::unique_ptr<FileReader>(std::make_unique<StdFileReader>(std::move(in), size));
}

Result<std::unique_ptr<FileWriter>> FileSystemStd::create(const std::filesystem::path& path, CreateMode mode) {
    auto out = WRENHOLM_TRY_TAKE(open_for_writing(path, mode));
    return std::unique_ptr<FileWriter>(std::make_unique<StdFileWriter>(std::move(out)));
}

Result<void> FileSystemStd::write_atomically(const std::filesystem::path& path, std::string_view bytes) {
    auto made = WRENHOLM_TRY_TAKE(create_temporary_beside<std::ofstream>(
        path, [](const fs::path& name) -> Result<std::optional<std::ofstream>> {
            auto opened = open_for_writing(name, CreateMode::Exclusive);
            if (opened) return std::optional<std::ofstream>(std::move(*opened));
            if (opened.error().os_code == EEXIST) return std::optional<std::ofstream>();
            return fail(opened.error());
        }));
    const fs::path temporary = std::move(made.path);
    std::ofstream out = std::move(made.handle);
    std::error_code ignored;
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) {
        fs::remove(temporary, ignored);
        return fail(os_error(EIO));
    }
    std::error_code error;
    fs::rename(temporary, path, error);
    if (error) {
        fs::remove(temporary, ignored);
        return fail(error_of(error));
    }
    return {};
}

Result<FileInfo> FileSystemStd::info(const std::filesystem::path& path) {
    const fs::file_status status = WRENHOLM_TRY_TAKE(status_of(path));
    FileInfo info;
    switch (status.type()) {
        case fs::file_type::not_found: return info;
        case fs::file_type::regular: info.kind = FileKind::Regular; break;
        case fs::file_type::directory: info.kind = FileKind::Directory; break;
        case fs::file_type::symlink: info.kind = FileKind::Symlink; break;
        default: info.kind = FileKind::Other; break;
    }
    std::error_code error;
    if (info.kind == FileKind::Regular) {
        info.size = fs::file_size(path, error);
        if (error) return fail(error_of(error));
    }
    if (info.kind != FileKind::Symlink) {
        const auto time = fs::last_write_time(path, error);
        if (error) return fail(error_of(error));
        info.modified_ns = nanoseconds_since_epoch(time);
    }
    return info;
}

Result<std::vector<std::string>> FileSystemStd::list(const std::filesystem::path& folder) {
    std::error_code error;
    std::vector<std::string> names;
    fs::directory_iterator entries(folder, error);
    if (error) return fail(error_of(error));
    for (; entries != fs::directory_iterator(); entries.increment(error)) {
        if (error) return fail(error_of(error));
        names.push_back(utf8_from_path(entries->path().filename()));
    }
    if (error) return fail(error_of(error));
    return names;
}

Result<void> FileSystemStd::create_directories(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    std::error_code error;
    const fs::file_status status = fs::status(folder, error);
    if (status.type() == fs::file_type::directory) return {};
    if (status.type() != fs::file_type::not_found && !error) return fail(os_error(EEXIST));
    fs::create_directories(folder, error);
    if (error) return fail(error_of(error));
    return {};
}

Result<void> FileSystemStd::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    if (error) return fail(error_of(error));
    return {};
}

Result<void> FileSystemStd::remove(const std::filesystem::path& path) {
    std::error_code error;
    fs::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(error_of(error));
    return {};
}

Result<void> FileSystemStd::remove_all(const std::filesystem::path& path) {
    std::error_code error;
    fs::remove_all(path, error);
    if (error && error != std::errc::no_such_file_or_directory) return fail(error_of(error));
    return {};
}

Result<void> FileSystemStd::sync_directory(const std::filesystem::path& folder) {
    const fs::file_status status = WRENHOLM_TRY_TAKE(status_of(folder));
    if (status.type() == fs::file_type::not_found) return fail(os_error(ENOENT));
    if (status.type() != fs::file_type::directory) return fail(os_error(ENOTDIR));
    return {};
}

Result<void> FileSystemStd::sync_file_system(const std::filesystem::path& path) {
    const fs::file_status status = WRENHOLM_TRY_TAKE(status_of(path));
    if (status.type() == fs::file_type::not_found) return fail(os_error(ENOENT));
    return {};
}

}  // namespace wrenholm
