/*
 * Helpers for small files built on POSIX calls. The atomic writer creates a hidden temporary file
 * beside the target, writes it, sets its permissions, syncs it and renames it over the target. The
 * bounded reader refuses anything that is not a regular file or is larger than a limit. A third
 * helper creates a file's parent folders. Failures come back as Result errors built from errno
 * through last_os_error or os_error. When reading, a missing file is the one case answered with an
 * empty optional rather than a failure.
 */
#include "base/small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/unique_fd.h"

namespace wrenholm {
namespace {

// write may accept fewer bytes than asked, so this loops. Each pass drops what was taken, and an
// interruption by a signal (EINTR) retries the same call. Empty input writes nothing and succeeds.
Result<void> write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The rename is only durable once the folder's entry is on disk too. A folder that cannot be
// opened or synced (some file systems refuse) does not undo the write that already happened.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

// A bare file name has no parent path, so its folder is the current one. Using "." keeps the
// temporary file and the rename in the same folder as the target.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

// The temporary file is written, given its permissions and synced before the rename, so a reader
// of `path` sees either the whole old file or the whole new one. Every failure after the temporary
// file exists unlinks it.
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   unsigned permissions) {
    const std::filesystem::path folder = folder_of(path);
    // mkostemp replaces the six trailing Xs in place, so the template must be a mutable string.
    // For "/etc/app.conf" it is "/etc/.app.conf.XXXXXX", which sits in the same folder and so on
    // the same file system as the target, as rename requires.
    std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    UniqueFd file(::mkostemp(temporary.data(), O_CLOEXEC));
    if (file.get() < 0) return fail(last_os_error());

    const auto discard = [&temporary] { ::unlink(temporary.c_str()); };
    if (auto written = write_all(file.get(), bytes); !written) {
        discard();
        return written;
    }
    if (::fchmod(file.get(), static_cast<mode_t>(permissions)) != 0 || ::fsync(file.get()) != 0) {
        // errno is copied into `error` before unlink runs, because unlink may overwrite it.
        const Error error = last_os_error();
        discard();
        return fail(error);
    }
    // release hands the descriptor over, so close runs once, here, and its result is checked.
    // Without release, UniqueFd would close it again.
    if (::close(file.release()) != 0) {
        const Error error = last_os_error();
        discard();
        return fail(error);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const Error error = last_os_error();
        discard();
        return fail(error);
    }
    sync_folder(folder);
    return {};
}

// Returns an empty optional only when the file does not exist. A folder, a device, a FIFO or a
// file over `limit` bytes is a failure.
Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the caller in open().
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(last_os_error());
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(last_os_error());
    if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");

    std::string content;
    // Reading one byte past the limit detects an oversize file without relying on st_size. With
    // limit 10, up to 11 bytes are read, and a count of 11 fails the check below.
    const std::size_t wanted = limit + 1;
    char buffer[16 * 1024];
    while (content.size() < wanted) {
        // Each read asks for no more than the buffer holds and no more than is still wanted, so
        // content never grows past limit + 1.
        const std::size_t chunk = std::min(sizeof buffer, wanted - content.size());
        const ssize_t got = ::read(file.get(), buffer, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.size() > limit) return fail("the file is larger than " + std::to_string(limit) + " bytes");
    return std::optional<std::string>(std::move(content));
}

// A path without a folder part needs nothing created. create_directories also succeeds without an
// error when the folders already exist.
Result<void> create_parent_folder(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return {};
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (!error) return {};
    // Operating-system errors keep their errno-style code through os_error; an error of any other
    // category is reported by its message text.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return fail(os_error(error.value()));
    }
    return fail(error.message());
}

}  // namespace wrenholm
