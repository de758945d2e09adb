/*
 * Implements the FileSystem operations on POSIX calls and reports each failure as an Error
 * carrying the system's text. Files opened for reading or writing use O_NOFOLLOW and are then
 * checked with fstat on the open descriptor, so the type tested is that of the file actually
 * opened. The readers and writers own that descriptor through UniqueFd. Folder reading goes
 * through folder_stream, and remove_tree_at walks a tree with calls relative to each opened
 * folder. Small reads and atomic writes are passed on to read_small_file and
 * write_file_atomically.
 */
#include "platform/posix/file_system_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/os_error.h"
#include "platform/posix/small_file.h"
#include "platform/posix/unique_fd.h"

namespace wrenholm {
namespace {

// A folder being read, closed (its descriptor with it) once.
using FolderStream = std::unique_ptr<DIR, FreeWith<::closedir>>;

// The folder open as `folder`, read as a stream, which owns the descriptor from then on.
Result<FolderStream> folder_stream(UniqueFd folder) {
    // If fdopendir fails, `folder` still owns the descriptor and closes it on return. Ownership is
    // released only on success, so only closedir closes it later and it is never closed twice.
    FolderStream stream(::fdopendir(folder.get()));
    if (!stream) return fail(last_os_error());
    (void)folder.release();
    return stream;
}

// The kind reflects whatever stat call the caller made, so Symlink appears only where the link was
// not followed. For example, 12 s and 500 ns give modified_ns 12'000'000'500.
FileInfo info_of(const struct stat& status) {
    FileInfo info;
    if (S_ISREG(status.st_mode)) {
        info.kind = FileKind::Regular;
    } else if (S_ISDIR(status.st_mode)) {
        info.kind = FileKind::Directory;
    } else if (S_ISLNK(status.st_mode)) {
        info.kind = FileKind::Symlink;
    } else {
        info.kind = FileKind::Other;
    }
    info.size = static_cast<std::uint64_t>(status.st_size);
    info.modified_ns = static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec;
    info.device = static_cast<std::uint64_t>(status.st_dev);
    info.inode = static_cast<std::uint64_t>(status.st_ino);
    return info;
}

class PosixFileReader final : public FileReader {
public:
    PosixFileReader(UniqueFd fd, std::uint64_t size) : fd_(std::move(fd)), size_(size) {}

    // An empty buffer returns 0 without a system call, and a 0 from ::read means end of file. An
    // interrupted read is retried.
    Result<std::size_t> read(std::span<char> buffer) override {
        if (buffer.empty()) return std::size_t{0};
        for (;;) {
            const ssize_t got = ::read(fd_.get(), buffer.data(), buffer.size());
            if (got >= 0) return static_cast<std::size_t>(got);
            if (errno != EINTR) return fail(last_os_error());
        }
    }
    // The size was taken by fstat at open time and is not refreshed if the file changes
    // afterwards.
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    UniqueFd fd_;
    std::uint64_t size_;
};

class PosixFileWriter final : public FileWriter {
public:
    explicit PosixFileWriter(UniqueFd fd) : fd_(std::move(fd)) {}

    // ::write may take fewer bytes than offered, so the loop resends the rest. Once close() has
    // run, the empty descriptor makes write and sync fail with EBADF.
    Result<void> write(std::string_view bytes) override {
        if (!fd_) return fail(os_error(EBADF));
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return fail(last_os_error());
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }
    Result<void> sync() override {
        if (!fd_) return fail(os_error(EBADF));
        if (::fsync(fd_.get()) != 0) return fail(last_os_error());
        return {};
    }
    Result<void> close() override {
        if (!fd_) return {};
        // The descriptor is released before ::close, so even a failed close leaves nothing to
        // close again. A second close() returns success without a call.
        if (::close(fd_.release()) != 0) return fail(last_os_error());
        return {};
    }

private:
    UniqueFd fd_;
};

// fstatat does not follow links, so a symlink to a folder is unlinked, not descended into. A name
// already gone counts as removed. Recursion depth equals the depth of the tree.
Result<void> remove_tree_at(int parent, const char* name) {
    struct stat status {};
    if (::fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(last_os_error());
    }
    if (S_ISDIR(status.st_mode)) {
        // O_NOFOLLOW makes the open fail if the name was swapped for a symlink after the fstatat
        // check.
        UniqueFd folder(::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder) return fail(last_os_error());
        Result<void> outcome;
        {
            const auto stream = WRENHOLM_TRY_TAKE(folder_stream(std::move(folder)));
            // All names are gathered before anything is removed, so unlinking entries never
            // happens while readdir is still walking the same folder.
            std::vector<std::string> names;
            while (const dirent* entry = ::readdir(stream.get())) {
                const std::string_view entry_name = entry->d_name;
                if (entry_name != "." && entry_name != "..") names.emplace_back(entry_name);
            }
            for (const std::string& child : names) {
                // Children are named relative to the opened folder's descriptor, not by a path
                // rebuilt from strings. The first failure stops the walk.
                outcome = remove_tree_at(::dirfd(stream.get()), child.c_str());
                if (!outcome) break;
            }
        }  // the folder is closed before it is removed
        if (!outcome) return outcome;
        // ENOENT is tolerated in case something else removed the entry first.
        if (::unlinkat(parent, name, AT_REMOVEDIR) != 0 && errno != ENOENT) return fail(last_os_error());
        return {};
    }
    if (::unlinkat(parent, name, 0) != 0 && errno != ENOENT) return fail(last_os_error());
    return {};
}

}  // namespace

Result<std::optional<std::string>> FileSystemPosix::read_small(const std::filesystem::path& path, std::size_t limit) {
    return read_small_file(path, limit);
}

Result<std::unique_ptr<FileReader>> FileSystemPosix::open_read(const std::filesystem::path& path) {
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the caller in open().
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail(last_os_error());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(last_os_error());
    // A folder gets its own EISDIR error, while a FIFO, device or socket gets the generic text.
    if (S_ISDIR(status.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(status.st_mode)) return fail("not a regular file");
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK is cleared again once the file is known to be regular, so later reads behave as
    // on a blocking descriptor.
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    const auto size = static_cast<std::uint64_t>(status.st_size);
    return std::unique_ptr<FileReader>(std::make_unique<PosixFileReader>(std::move(fd), size));
}

Result<std::unique_ptr<FileWriter>> FileSystemPosix::create(const std::filesystem::path& path, CreateMode mode) {
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
    // Exclusive fails with EEXIST on an existing file, while the other mode empties it. The 0666
    // mode is narrowed by the process umask.
    flags |= mode == CreateMode::Exclusive ? O_EXCL : O_TRUNC;
    UniqueFd fd(::open(path.c_str(), flags, 0666));
    if (!fd) return fail(last_os_error());
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return fail(last_os_error());
    // A FIFO or device found under the name is refused instead of being written to.
    if (!S_ISREG(status.st_mode)) return fail("not a regular file");
    return std::unique_ptr<FileWriter>(std::make_unique<PosixFileWriter>(std::move(fd)));
}

Result<void> FileSystemPosix::write_atomically(const std::filesystem::path& path, std::string_view bytes) {
    return write_file_atomically(path, bytes);
}

Result<FileInfo> FileSystemPosix::info(const std::filesystem::path& path) {
    struct stat status {};
    // lstat reports a symlink itself. A missing path, or a component that is not a folder, gives a
    // default FileInfo instead of an error.
    if (::lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return FileInfo{};
        return fail(last_os_error());
    }
    return info_of(status);
}

Result<std::vector<std::string>> FileSystemPosix::list(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(last_os_error());
    const auto stream = WRENHOLM_TRY_TAKE(folder_stream(std::move(fd)));
    std::vector<std::string> names;
    // readdir returns null both at the end and on error, so errno is cleared first and checked
    // afterwards to tell the two apart. Names come in readdir's order, unsorted.
    errno = 0;
    while (const dirent* entry = ::readdir(stream.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    if (errno != 0) return fail(os_error(errno));
    return names;
}

Result<void> FileSystemPosix::create_directories(const std::filesystem::path& folder) {
    if (folder.empty()) return {};
    struct stat status {};
    // stat follows links, so a symlink to a folder counts as present, while an existing non-folder
    // is an EEXIST error.
    if (::stat(folder.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) return {};
        return fail(os_error(EEXIST));
    }
    // Parents are made first, top-down. For "a/b/c", "a" is made, then "a/b", then "a/b/c". A
    // relative single name has no parent and a root is its own parent, which both end the
    // recursion.
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        WRENHOLM_TRY(create_directories(folder.parent_path()));
    }
    // EEXIST is tolerated when another process creates the same folder between the stat and the
    // mkdir.
    if (::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) return fail(last_os_error());
    return {};
}

Result<void> FileSystemPosix::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail(last_os_error());
    return {};
}

Result<void> FileSystemPosix::remove(const std::filesystem::path& path) {
    // unlink is tried first. A folder makes it fail with EISDIR on Linux or EPERM elsewhere, and
    // only then is rmdir tried. A missing path counts as removed, and a non-empty folder fails
    // with rmdir's error.
    if (::unlink(path.c_str()) == 0) return {};
    if (errno == ENOENT) return {};
    if (errno == EISDIR || errno == EPERM) {
        if (::rmdir(path.c_str()) == 0 || errno == ENOENT) return {};
    }
    return fail(last_os_error());
}

Result<void> FileSystemPosix::remove_all(const std::filesystem::path& path) {
    // AT_FDCWD resolves a relative path from the working directory, and a missing path succeeds.
    return remove_tree_at(AT_FDCWD, path.c_str());
}

Result<void> FileSystemPosix::sync_directory(const std::filesystem::path& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return fail(last_os_error());
    // An fsync on the folder itself makes its entries, such as a rename or a new file, durable.
    if (::fsync(fd.get()) != 0) return fail(last_os_error());
    return {};
}

Result<void> FileSystemPosix::sync_file_system(const std::filesystem::path& path) {
    // syncfs writes out every dirty file of the file system and commits its journal once; it reports
    // write-back errors (Linux 5.8 and later) met while it runs.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail(last_os_error());
    if (::syncfs(fd.get()) != 0) return fail(last_os_error());
    return {};
}

}  // namespace wrenholm
