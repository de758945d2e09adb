/*
 * FileSystemWin implements the file port on Win32 handles without following symbolic links or
 * junctions. Names are opened with FILE_FLAG_OPEN_REPARSE_POINT. open_regular, behind reading,
 * creating and flushing, refuses anything but a regular file, and lets a filter's reparse point
 * through only when a following reopen reaches the same file. Readers and writers wrap the handle
 * it returns. Atomic writes go to a fresh file beside the target, which is flushed, closed and
 * renamed over it. Folder walks share for_each_name and deal with the children before the folder,
 * and sync_file_system tries a whole-volume flush before walking the tree.
 */
#include "platform/win/file_system_win.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "base/path_text.h"
#include "base/random_name.h"
#include "platform/win/unique_handle.h"
#include "platform/win/win_error.h"

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

// Other handles on the same file may read, write or delete it meanwhile, and ours does not block
// them.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// FILE_FLAG_OPEN_REPARSE_POINT opens a link itself, never what it points at; backup semantics let a
// folder be opened at all, so that it can be told apart and refused.
constexpr DWORD kNoFollow = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

bool is_missing(DWORD code) {
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
}

// Symbolic links, junctions and mount points name another file; other reparse points (cloud files,
// deduplicated files) are the file itself, held by a filter driver.
bool names_another(const FILE_ATTRIBUTE_TAG_INFO& tag) {
    // Both checks are needed: the tag field has meaning only when the attribute says the entry is
    // a reparse point.
    return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(tag.ReparseTag);
}

Result<FILE_ATTRIBUTE_TAG_INFO> tag_of(HANDLE handle) {
    FILE_ATTRIBUTE_TAG_INFO tag{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag)) {
        return fail(last_win_error("GetFileInformationByHandleEx"));
    }
    return tag;
}

Result<BY_HANDLE_FILE_INFORMATION> identity_of(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return fail(last_win_error("GetFileInformationByHandle"));
    return info;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
    return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
           a.nFileIndexLow == b.nFileIndexLow;
}

// Flags default to not following links; passing 0 lets the system follow them.
Result<UniqueHandle> open_entry(const fs::path& path, DWORD access, DWORD disposition, DWORD flags = kNoFollow) {
    UniqueHandle handle(
        CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition, FILE_ATTRIBUTE_NORMAL | flags, nullptr));
    if (!handle) return fail(last_win_error("CreateFileW"));
    return handle;
}

Error link_refused() {
    return Error(ErrorKind::refused, "a symbolic link or junction, not followed");
}

// A regular file under the name itself. A file behind a filter's reparse point is opened again so
// that the filter serves its bytes, and kept only when it is still the same file.
Result<UniqueHandle> open_regular(const fs::path& path, DWORD access, DWORD disposition) {
    auto handle = WRENHOLM_TRY_TAKE(open_entry(path, access, disposition));
    auto tag = WRENHOLM_TRY_TAKE(tag_of(handle.get()));
    // Steps: refuse a name that points elsewhere, refuse folders and non-disk objects such as
    // pipes, and return a plain file as opened; only a filter's reparse point goes on to the
    // reopen.
    if (names_another(tag)) return fail(link_refused());
    if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 || GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return fail("not a regular file");
    }
    if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return handle;
    auto first = WRENHOLM_TRY_TAKE(identity_of(handle.get()));
    // Opened again with flags 0 so the filter takes part, and with OPEN_EXISTING because the first
    // open already created the file if the disposition asked for it.
    auto served = WRENHOLM_TRY_TAKE(open_entry(path, access, OPEN_EXISTING, 0));
    auto second = WRENHOLM_TRY_TAKE(identity_of(served.get()));
    // A name swapped between the two opens gives another volume or index and is refused as a link.
    if (!same_file(first, second)) return fail(link_refused());
    return served;
}

Result<std::size_t> read_some(HANDLE handle, std::span<char> buffer) {
    if (buffer.empty()) return std::size_t{0};
    // One call asks for at most 1 GiB so the count fits a DWORD; a short read is returned as is,
    // and 0 means end of file.
    const auto wanted = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
    DWORD got = 0;
    if (!ReadFile(handle, buffer.data(), wanted, &got, nullptr)) return fail(last_win_error("ReadFile"));
    return std::size_t{got};
}

Result<void> write_all(HANDLE handle, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data(), wanted, &written, nullptr)) return fail(last_win_error("WriteFile"));
        bytes.remove_prefix(written);
    }
    return {};
}

class WinFileReader final : public FileReader {
public:
    // The size is taken once at open and does not follow later changes to the file.
    WinFileReader(UniqueHandle handle, std::uint64_t size) : handle_(std::move(handle)), size_(size) {}
    Result<std::size_t> read(std::span<char> buffer) override { return read_some(handle_.get(), buffer); }
    [[nodiscard]] std::uint64_t size() const override { return size_; }

private:
    UniqueHandle handle_;
    std::uint64_t size_;
};

class WinFileWriter final : public FileWriter {
public:
    explicit WinFileWriter(UniqueHandle handle) : handle_(std::move(handle)) {}

    Result<void> write(std::string_view bytes) override {
        // After close the handle is empty, so write and sync fail with ERROR_INVALID_HANDLE while
        // a second close succeeds.
        if (!handle_) return fail(win_error(ERROR_INVALID_HANDLE));
        return write_all(handle_.get(), bytes);
    }
    Result<void> sync() override {
        if (!handle_) return fail(win_error(ERROR_INVALID_HANDLE));
        if (!FlushFileBuffers(handle_.get())) return fail(last_win_error("FlushFileBuffers"));
        return {};
    }
    Result<void> close() override {
        if (!handle_) return {};
        // Released before closing so UniqueHandle never closes it a second time, even when
        // CloseHandle fails.
        if (!CloseHandle(handle_.release())) return fail(last_win_error("CloseHandle"));
        return {};
    }

private:
    UniqueHandle handle_;
};

std::uint64_t file_size(const BY_HANDLE_FILE_INFORMATION& info) {
    return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// FILETIME counts 100 ns steps since 1601; the port counts nanoseconds since 1970.
std::int64_t unix_ns(const FILETIME& time) {
    // A FILETIME equal to kFrom1601To1970 gives 0, and one tick more gives 100 ns; earlier times
    // come out negative.
    constexpr std::int64_t kFrom1601To1970 = 116444736000000000;
    const auto ticks = static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) |
                                                 time.dwLowDateTime);
    return (ticks - kFrom1601To1970) * 100;
}

// Calls `each` with every name in the folder except "." and "..".
template <class Each>
Result<void> for_each_name(const fs::path& folder, Each each) {
    WIN32_FIND_DATAW found{};
    // FindExInfoBasic skips the short 8.3 names, and FIND_FIRST_EX_LARGE_FETCH asks for bigger
    // batches per call.
    const UniqueFind search(FindFirstFileExW((folder / L"*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH));
    if (!search) {
        // A drive's root has no "." and "..", so an empty one has no names at all.
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return {};
        return fail(last_win_error("FindFirstFileExW"));
    }
    Result<void> outcome;
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        // The first error from the callback stops the walk and is what the function returns.
        outcome = each(found);
        if (!outcome) break;
    } while (FindNextFileW(search.get(), &found));
    // Read at once: at the normal end FindNextFileW has just set ERROR_NO_MORE_FILES, and any
    // other code means the listing broke off.
    const DWORD ended = GetLastError();
    if (!outcome) return outcome;
    if (ended != ERROR_NO_MORE_FILES) return fail(win_error("FindNextFileW", ended));
    return {};
}

Result<void> flush_folder(const fs::path& folder) {
    // Flushing a folder needs write access, and the backup-semantics flag in kNoFollow lets a
    // folder be opened at all.
    auto handle = WRENHOLM_TRY_TAKE(open_entry(folder, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING));
    if (FlushFileBuffers(handle.get())) return {};
    // Some file systems keep no folder data of their own to write out; their entries go out with the
    // files' own flushes and the write-through renames.
    const DWORD code = GetLastError();
    if (code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED) return {};
    return fail(win_error("FlushFileBuffers", code));
}

// Writes out every file under the path, and the folders that hold them, without following links.
Result<void> flush_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return fail(last_win_error("GetFileAttributesW"));
    // Any reparse point is skipped, not only links: neither a link's target nor a filter's file is
    // flushed here.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return {};
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        // Anything that is neither a folder nor a regular file makes open_regular fail, and the
        // whole flush with it.
        auto handle = WRENHOLM_TRY_TAKE(open_regular(path, GENERIC_WRITE, OPEN_EXISTING));
        if (!FlushFileBuffers(handle.get())) return fail(last_win_error("FlushFileBuffers"));
        return {};
    }
    // Children are flushed before the folder, so its entries go out after the files they name; the
    // first failure ends the walk.
    WRENHOLM_TRY(for_each_name(path, [&](const WIN32_FIND_DATAW& found) { return flush_tree(path / found.cFileName); }));
    return flush_folder(path);
}

// The volume's own handle flushes every file on it at once; opening it takes an administrator.
Result<UniqueHandle> open_volume(const fs::path& path) {
    std::wstring mount(MAX_PATH + 1, L'\0');
    if (!GetVolumePathNameW(path.c_str(), mount.data(), static_cast<DWORD>(mount.size()))) {
        return fail(last_win_error("GetVolumePathNameW"));
    }
    std::wstring volume(MAX_PATH + 1, L'\0');
    if (!GetVolumeNameForVolumeMountPointW(mount.c_str(), volume.data(), static_cast<DWORD>(volume.size()))) {
        return fail(last_win_error("GetVolumeNameForVolumeMountPointW"));
    }
    // The buffer is cut at its terminator; without the trailing backslash the volume GUID path
    // names the volume device, not its root folder.
    volume.resize(wcslen(volume.c_str()));
    if (!volume.empty() && volume.back() == L'\\') volume.pop_back();
    UniqueHandle handle(CreateFileW(volume.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr));
    if (!handle) return fail(last_win_error("CreateFileW"));
    return handle;
}

Result<void> remove_tree(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_missing(GetLastError())) return {};
        return fail(last_win_error("GetFileAttributesW"));
    }
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Files, links and other reparse points go to remove, which deletes the entry itself, not a
    // link's target.
    if (!folder || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileSystemWin().remove(path);
    WRENHOLM_TRY(for_each_name(path, [&](const WIN32_FIND_DATAW& found) { return remove_tree(path / found.cFileName); }));
    // An entry already gone counts as removed, here and at every level, so a tree removed
    // meanwhile is no error.
    if (!RemoveDirectoryW(path.c_str()) && !is_missing(GetLastError())) return fail(last_win_error("RemoveDirectoryW"));
    return {};
}

}  // namespace

Result<std::optional<std::string>> FileSystemWin::read_small(const fs::path& path, std::size_t limit) {
    auto handle = open_regular(path, GENERIC_READ, OPEN_EXISTING);
    if (!handle) {
        // Only a missing file or path gives an empty optional; every other open failure, refusals
        // included, is an error.
        if (handle.error().os_code && is_missing(static_cast<DWORD>(*handle.error().os_code))) {
            return std::optional<std::string>();
        }
        return fail(handle.error());
    }
    std::string content;
    std::string piece(64 * 1024, '\0');
    for (;;) {
        auto got = WRENHOLM_TRY_TAKE(read_some(handle->get(), piece));
        if (got == 0) break;
        content.append(piece.data(), got);
        // Checked after each piece is appended, so up to 64 KiB past the limit is read before
        // failing; a file of exactly limit bytes succeeds.
        if (content.size() > limit) return fail("file larger than " + std::to_string(limit) + " bytes");
    }
    return std::optional<std::string>(std::move(content));
}

Result<std::unique_ptr<FileReader>> FileSystemWin::open_read(const fs::path& path) {
    auto handle = WRENHOLM_TRY_TAKE(open_regular(path, GENERIC_READ, OPEN_EXISTING));
    auto identity = WRENHOLM_TRY_TAKE(identity_of(handle.get()));
    // The size comes from the same handle, so it belongs to the file actually opened.
    return std::unique_ptr<FileReader>(std::make_unique<WinFileReader>(std::move(handle), file_size(identity)));
}

Result<std::unique_ptr<FileWriter>> FileSystemWin::create(const fs::path& path, CreateMode mode) {
    // An existing name is emptied only once it is known to be a regular file of its own.
    const DWORD disposition = mode == CreateMode::Exclusive ? CREATE_NEW : OPEN_ALWAYS;
    auto handle = WRENHOLM_TRY_TAKE(open_regular(path, GENERIC_WRITE, disposition));
    if (mode == CreateMode::Truncate && !SetEndOfFile(handle.get())) return fail(last_win_error("SetEndOfFile"));
    return std::unique_ptr<FileWriter>(std::make_unique<WinFileWriter>(std::move(handle)));
}

Result<void> FileSystemWin::write_atomically(const fs::path& path, std::string_view bytes) {
    auto made = WRENHOLM_TRY_TAKE(create_temporary_beside<UniqueHandle>(
        path, [](const fs::path& name) -> Result<std::optional<UniqueHandle>> {
            // No sharing and CREATE_NEW: the temporary is a new file nobody else has open, and an
            // existing name, link or not, is never opened.
            UniqueHandle created(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            if (created) return std::optional<UniqueHandle>(std::move(created));
            // A taken name is reported as an empty optional, apart from other failures.
            if (GetLastError() == ERROR_FILE_EXISTS) return std::optional<UniqueHandle>();
            return fail(last_win_error("CreateFileW"));
        }));
    const fs::path temporary = std::move(made.path);
    UniqueHandle file = std::move(made.handle);
    const auto discard = [&temporary] { DeleteFileW(temporary.c_str()); };
    auto written = write_all(file.get(), bytes);
    // Flushed before closing and closed before the rename: the data must be on disk before it
    // replaces the target, and a handle opened without sharing would block the move.
    if (written && !FlushFileBuffers(file.get())) written = fail(last_win_error("FlushFileBuffers"));
    if (written && !CloseHandle(file.release())) written = fail(last_win_error("CloseHandle"));
    if (!written) {
        // The handle, if still held, is closed first, since without sharing it would block the
        // delete.
        file.reset();
        discard();
        return written;
    }
    // MOVEFILE_WRITE_THROUGH returns only once the move has been flushed to disk.
    if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        // Captured before discard, whose DeleteFileW would overwrite the last error.
        const Error error = last_win_error("MoveFileExW");
        discard();
        return fail(error);
    }
    return {};
}

Result<FileInfo> FileSystemWin::info(const fs::path& path) {
    auto handle = open_entry(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING);
    if (!handle) {
        // A missing name gives a default FileInfo, not an error.
        if (handle.error().os_code && is_missing(static_cast<DWORD>(*handle.error().os_code))) return FileInfo{};
        return fail(handle.error());
    }
    auto tag = WRENHOLM_TRY_TAKE(tag_of(handle->get()));
    auto identity = WRENHOLM_TRY_TAKE(identity_of(handle->get()));
    FileInfo info;
    // Order matters: a link to a folder also has the directory attribute and must be reported as a
    // link.
    if (names_another(tag)) {
        info.kind = FileKind::Symlink;
    } else if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        info.kind = FileKind::Directory;
    } else if (GetFileType(handle->get()) == FILE_TYPE_DISK) {
        info.kind = FileKind::Regular;
    } else {
        info.kind = FileKind::Other;
    }
    info.size = file_size(identity);
    info.modified_ns = unix_ns(identity.ftLastWriteTime);
    info.device = identity.dwVolumeSerialNumber;
    // The 64-bit file index fills inode; together with the volume serial in device it identifies
    // the file.
    info.inode = (static_cast<std::uint64_t>(identity.nFileIndexHigh) << 32) | identity.nFileIndexLow;
    return info;
}

Result<std::vector<std::string>> FileSystemWin::list(const fs::path& folder) {
    std::vector<std::string> names;
    WRENHOLM_TRY(for_each_name(folder, [&](const WIN32_FIND_DATAW& found) -> Result<void> {
        names.push_back(utf8_from_path(fs::path(found.cFileName)));
        return {};
    }));
    return names;
}

Result<void> FileSystemWin::create_directories(const fs::path& folder) {
    if (folder.empty()) return {};
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        // An existing folder succeeds at once; an existing file under the name fails with
        // ERROR_ALREADY_EXISTS.
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
        return fail(win_error(ERROR_ALREADY_EXISTS));
    }
    if (folder.has_parent_path() && folder.parent_path() != folder) {
        WRENHOLM_TRY(create_directories(folder.parent_path()));
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(last_win_error("CreateDirectoryW"));
    }
    return {};
}

Result<void> FileSystemWin::rename(const fs::path& from, const fs::path& to) {
    constexpr DWORD kFlags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(from.c_str(), to.c_str(), kFlags)) return {};
    // Kept so that, when the folder case below does not apply, the caller sees why the plain move
    // failed.
    const Error error = last_win_error("MoveFileExW");
    // MoveFileExW replaces files only; a folder takes an empty folder's place once that is gone, which
    // RemoveDirectoryW refuses while it holds anything.
    const DWORD source = GetFileAttributesW(from.c_str());
    const DWORD target = GetFileAttributesW(to.c_str());
    const auto plain_folder = [](DWORD attributes) {
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
               (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    };
    if (!plain_folder(source) || !plain_folder(target)) return fail(error);
    // This fails unless the target folder is empty, so a folder that holds anything is never
    // replaced.
    if (!RemoveDirectoryW(to.c_str())) return fail(last_win_error("RemoveDirectoryW"));
    if (!MoveFileExW(from.c_str(), to.c_str(), kFlags)) return fail(last_win_error("MoveFileExW"));
    return {};
}

Result<void> FileSystemWin::remove(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        if (is_missing(GetLastError())) return {};
        return fail(last_win_error("GetFileAttributesW"));
    }
    // A link to a folder, and a junction, go with RemoveDirectoryW, which removes the link itself.
    const bool folder = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // A folder needs RemoveDirectoryW, which refuses one that is not empty; anything else goes to
    // DeleteFileW.
    const BOOL removed = folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
    if (!removed && !is_missing(GetLastError())) {
        return fail(last_win_error(folder ? "RemoveDirectoryW" : "DeleteFileW"));
    }
    return {};
}

Result<void> FileSystemWin::remove_all(const fs::path& path) {
    return remove_tree(path);
}

Result<void> FileSystemWin::sync_directory(const fs::path& folder) {
    return flush_folder(folder);
}

Result<void> FileSystemWin::sync_file_system(const fs::path& path) {
    // The path must exist under its own name, link or not, or the error is returned before any
    // flushing.
    if (auto there = open_entry(path, FILE_READ_ATTRIBUTES, OPEN_EXISTING); !there) return fail(there.error());
    // Without the rights to flush the volume (or where the volume cannot be flushed), the files under
    // the path are what the callers wrote together: flushing each of them keeps the promise for those.
    if (auto volume = open_volume(path); volume && FlushFileBuffers(volume->get())) return {};
    return flush_tree(path);
}

}  // namespace wrenholm
