/*
 * Reads and replaces small files whole. write_file_atomically asks create_temporary_beside for a
 * new file next to the target and writes it completely with write_all. It then sets its mode,
 * flushes it, closes it and renames it over the target, and finally syncs the folder; a failure at
 * any of these steps up to and including the rename unlinks the temporary. read_small_file opens
 * without blocking and accepts only a regular file. It reads at most one byte past the limit, so
 * an oversized file is detected without being read in full. create_parent_folder turns filesystem
 * error codes into the same OS error form.
 */
#include "platform/posix/small_file.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "base/os_error.h"
#include "base/random_name.h"
#include "platform/posix/unique_fd.h"

namespace wrenholm {
namespace {

// write may accept fewer bytes than asked, so the loop drops what was written and retries the
// rest, also retrying after EINTR; for example, with 10000 bytes and 8192 taken, the next call
// writes the remaining 1808.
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
void sync_folder_quietly(const std::filesystem::path& folder) {
    const UniqueFd opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (opened) (void)::fsync(opened.get());
}

// A bare name such as "settings.ini" has no parent path, so "." stands for the current folder,
// which is then the folder that gets synced.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

}  // namespace

Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                                   std::optional<unsigned> permissions) {
    const std::filesystem::path folder = folder_of(path);
    // Created with 0666 so that the umask decides a new file's mode, as it would for a plain write.
    auto made = WRENHOLM_TRY_TAKE(create_temporary_beside<UniqueFd>(
        path, [](const std::filesystem::path& name) -> Result<std::optional<UniqueFd>> {
            // O_EXCL with O_NOFOLLOW makes the handle always a file created here, never an
            // existing file or a link; EEXIST yields an empty optional rather than an error, which
            // tells a taken name apart from a real failure.
            UniqueFd created(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
            if (created) return std::optional<UniqueFd>(std::move(created));
            if (errno == EEXIST) return std::optional<UniqueFd>();
            return fail(last_os_error());
        }));
    const std::string temporary = made.path.string();
    UniqueFd file = std::move(made.handle);
    if (!permissions) {
        // Replacing a file keeps the mode its owner gave it.
        struct stat existing {};
        // lstat does not follow a link, so a symlink at the path is not S_ISREG and its target's
        // mode is not copied; the 07777 mask keeps the permission, setuid, setgid and sticky bits
        // and drops the file-type bits.
        if (::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) permissions = existing.st_mode & 07777;
    }

    // Captures the name by reference and is used on every failure from here to the rename, so no
    // temporary file is left behind.
    const auto discard = [&temporary] { ::unlink(temporary.c_str()); };
    if (auto written = write_all(file.get(), bytes); !written) {
        discard();
        return written;
    }
    // The mode is set before fsync so that the flush covers it, and the flush comes before the
    // rename so the new name never points at unflushed data.
    if ((permissions && ::fchmod(file.get(), static_cast<mode_t>(*permissions)) != 0) || ::fsync(file.get()) != 0) {
        const Error error = last_os_error();
        discard();
        return fail(error);
    }
    // release takes the descriptor away from the UniqueFd, so it is closed exactly once, here,
    // where the result of close can be checked.
    if (::close(file.release()) != 0) {
        const Error error = last_os_error();
        discard();
        return fail(error);
    }
    // On failure the target keeps its old content and only the temporary is removed.
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const Error error = last_os_error();
        discard();
        return fail(error);
    }
    sync_folder_quietly(folder);
    return {};
}

Result<std::optional<std::string>> read_small_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps a FIFO planted under the name from blocking the caller in open().
    UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.get() < 0) {
        if (errno == ENOENT) return std::optional<std::string>();
        return fail(last_os_error());
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return fail(last_os_error());
    // A directory gets the EISDIR error in the OS form; a FIFO, device or socket gets a plain text
    // error and is never read.
    if (S_ISDIR(info.st_mode)) return fail(os_error(EISDIR));
    if (!S_ISREG(info.st_mode)) return fail("not a regular file");

    std::string content;
    // One byte past the limit is enough to prove the file too large: with limit 100, up to 101
    // bytes are read, and 101 bytes fail at the size check.
    const std::size_t wanted = limit + 1;
    char buffer[16 * 1024];
    while (content.size() < wanted) {
        // The chunk never goes past wanted; with limit 100 the first read asks for 101 bytes, not
        // the whole 16 KiB buffer.
        const std::size_t chunk = std::min(sizeof buffer, wanted - content.size());
        const ssize_t got = ::read(file.get(), buffer, chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(last_os_error());
        }
        // End of file before wanted bytes means the whole file fits within the limit.
        if (got == 0) break;
        content.append(buffer, static_cast<std::size_t>(got));
    }
    if (content.size() > limit) return fail("the file is larger than " + std::to_string(limit) + " bytes");
    return std::optional<std::string>(std::move(content));
}

Result<void> create_parent_folder(const std::filesystem::path& path) {
    if (!path.has_parent_path()) return {};
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (!error) return {};
    // Codes from the generic and system categories are errno values and get the OS error text; a
    // code from any other category keeps only its message.
    if (error.category() == std::generic_category() || error.category() == std::system_category()) {
        return fail(os_error(error.value()));
    }
    return fail(error.message());
}

}  // namespace wrenholm
