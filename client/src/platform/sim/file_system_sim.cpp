/*
 * Wraps a real FileSystem so that every operation first passes a check that logs it, naming paths
 * relative to the root, and may fail it. Reads go through look(); writes go through change(),
 * which also numbers each change so a test can fail the k-th one or crash from it on. After a
 * crash every checked operation fails with the crash text until reset_counting. Writers from
 * create are wrapped so that their write, sync and close count as changes too, and remove_all
 * splits a tree into one change per name.
 */
#include "platform/sim/file_system_sim.h"

#include <algorithm>
#include <utility>

#include "base/path_text.h"

namespace wrenholm {
namespace {

// Wraps the real writer under the file's shown name; each call must pass change() before it
// reaches the real writer.
class SimFileWriter final : public FileWriter {
public:
    SimFileWriter(FileSystemSim& files, std::unique_ptr<FileWriter> real, std::string name)
        : files_(files), real_(std::move(real)), name_(std::move(name)) {}

    Result<void> write(std::string_view bytes) override {
        // The entry carries the byte count; a failed change returns before any byte is written.
        if (auto allowed = files_.change("fs.write", "fs.write " + name_ + " " + std::to_string(bytes.size())); !allowed) {
            return allowed;
        }
        return real_->write(bytes);
    }
    Result<void> sync() override {
        WRENHOLM_TRY(files_.change("fs.sync", "fs.sync " + name_));
        return real_->sync();
    }
    Result<void> close() override {
        WRENHOLM_TRY(files_.change("fs.close", "fs.close " + name_));
        return real_->close();
    }

private:
    FileSystemSim& files_;
    std::unique_ptr<FileWriter> real_;
    std::string name_;
};

}  // namespace

FileSystemSim::FileSystemSim(FileSystem& real, SimRecorder& recorder, std::filesystem::path root)
    : real_(real), recorder_(recorder), root_(std::move(root)) {}

void FileSystemSim::set_root(std::filesystem::path root) {
    const std::lock_guard lock(mutex_);
    root_ = std::move(root);
}

// Changes are numbered from 1, so fail_change(3, text) fails the third change with text as the
// error.
void FileSystemSim::fail_change(std::size_t k, std::string text) {
    const std::lock_guard lock(mutex_);
    failing_changes_[k] = std::move(text);
}

// Change number k and every change after it fail, and from then on look() fails as well.
void FileSystemSim::crash_from_change(std::size_t k) {
    const std::lock_guard lock(mutex_);
    crash_from_ = k;
}

// Numbering restarts from 1 and injected failures and the crash are cleared; the log is kept.
void FileSystemSim::reset_counting() {
    const std::lock_guard lock(mutex_);
    changes_ = 0;
    failing_changes_.clear();
    crash_from_.reset();
    crashed_ = false;
}

std::size_t FileSystemSim::changes() const {
    const std::lock_guard lock(mutex_);
    return changes_;
}

bool FileSystemSim::crashed() const {
    const std::lock_guard lock(mutex_);
    return crashed_;
}

std::string FileSystemSim::shown(const std::filesystem::path& path) const {
    const std::lock_guard lock(mutex_);  // root_ only; never held while change() or look() run
    // "/" between the parts on every system, so that a log reads the same everywhere.
    if (root_.empty()) return generic_utf8_from_path(path);
    const auto relative = path.lexically_relative(root_);
    // An empty result means no relative path exists, and a leading ".." means outside the root;
    // both show the full path. With root /r, /r/a/b shows as "a/b" and /x as "/x".
    if (relative.empty() || *relative.begin() == "..") return generic_utf8_from_path(path);
    return generic_utf8_from_path(relative);
}

std::vector<std::string> FileSystemSim::log() const {
    const std::lock_guard lock(mutex_);
    return log_;
}

void FileSystemSim::clear_log() {
    const std::lock_guard lock(mutex_);
    log_.clear();
}

Result<void> FileSystemSim::look(const std::string& operation, std::string entry) {
    const std::lock_guard lock(mutex_);
    // After a crash a read fails without a log entry and without consulting the recorder.
    if (crashed_) return fail(std::string(kCrashText));
    auto injected = recorder_.check(operation);
    log_.push_back(injected ? std::move(entry) : entry + " [failed]");
    return injected;
}

Result<void> FileSystemSim::change(const std::string& operation, std::string entry) {
    const std::lock_guard lock(mutex_);
    if (crashed_) return fail(std::string(kCrashText));
    // Reads never take a number; only changes that reach this point are counted, including the one
    // that crashes.
    const std::size_t number = ++changes_;
    if (crash_from_ && number >= *crash_from_) {
        crashed_ = true;
        log_.push_back(entry + " [crashed]");
        return fail(std::string(kCrashText));
    }
    // A numbered failure wins over a recorder-injected one, which is checked only when neither
    // crash nor numbered failure applies.
    if (const auto found = failing_changes_.find(number); found != failing_changes_.end()) {
        log_.push_back(entry + " [failed]");
        return fail(found->second);
    }
    auto injected = recorder_.check(operation);
    log_.push_back(injected ? std::move(entry) : entry + " [failed]");
    return injected;
}

Result<std::optional<std::string>> FileSystemSim::read_small(const std::filesystem::path& path, std::size_t limit) {
    WRENHOLM_TRY(look("fs.read_small", "fs.read_small " + shown(path)));
    return real_.read_small(path, limit);
}

Result<std::unique_ptr<FileReader>> FileSystemSim::open_read(const std::filesystem::path& path) {
    WRENHOLM_TRY(look("fs.open_read", "fs.open_read " + shown(path)));
    return real_.open_read(path);
}

Result<std::unique_ptr<FileWriter>> FileSystemSim::create(const std::filesystem::path& path, CreateMode mode) {
    // The name is computed once so that the writer's entries use the same text as the create
    // entry.
    const std::string name = shown(path);
    WRENHOLM_TRY(change("fs.create", "fs.create " + name));
    // A real failure after a passing change still counts that change and leaves its entry
    // unmarked.
    auto real = WRENHOLM_TRY_TAKE(real_.create(path, mode));
    return std::unique_ptr<FileWriter>(std::make_unique<SimFileWriter>(*this, std::move(real), name));
}

Result<void> FileSystemSim::write_atomically(const std::filesystem::path& path, std::string_view bytes) {
    WRENHOLM_TRY(change("fs.write_atomically", "fs.write_atomically " + shown(path)));
    return real_.write_atomically(path, bytes);
}

Result<FileInfo> FileSystemSim::info(const std::filesystem::path& path) {
    WRENHOLM_TRY(look("fs.info", "fs.info " + shown(path)));
    return real_.info(path);
}

Result<std::vector<std::string>> FileSystemSim::list(const std::filesystem::path& folder) {
    WRENHOLM_TRY(look("fs.list", "fs.list " + shown(folder)));
    return real_.list(folder);
}

Result<void> FileSystemSim::create_directories(const std::filesystem::path& folder) {
    WRENHOLM_TRY(change("fs.create_directories", "fs.create_directories " + shown(folder)));
    return real_.create_directories(folder);
}

Result<void> FileSystemSim::rename(const std::filesystem::path& from, const std::filesystem::path& to) {
    WRENHOLM_TRY(change("fs.rename", "fs.rename " + shown(from) + " -> " + shown(to)));
    return real_.rename(from, to);
}

Result<void> FileSystemSim::remove(const std::filesystem::path& path) {
    WRENHOLM_TRY(change("fs.remove", "fs.remove " + shown(path)));
    return real_.remove(path);
}

Result<void> FileSystemSim::remove_all(const std::filesystem::path& path) {
    // A tree goes name by name, each name one change, so that a crash can land inside a removal and
    // leave part of the tree: folders after what they hold, names in byte order.
    auto info = real_.info(path);
    if (info && info->kind == FileKind::Directory) {
        auto names = real_.list(path);
        if (!names) return fail(names.error());
        std::ranges::sort(*names);
        // The first failure stops the walk. With d holding folder a (holding x) and file b, the
        // changes run d/a/x, d/a, d/b, d; crash_from_change(2) removes only d/a/x.
        for (const std::string& name : *names) WRENHOLM_TRY(remove_all(path / path_from_utf8(name)));
    }
    WRENHOLM_TRY(change("fs.remove_all", "fs.remove_all " + shown(path)));
    // A plain remove suffices because everything the folder held is gone by now.
    return real_.remove(path);
}

// Syncs count as changes, so a crash can fall between a write and its sync.
Result<void> FileSystemSim::sync_directory(const std::filesystem::path& folder) {
    WRENHOLM_TRY(change("fs.sync_directory", "fs.sync_directory " + shown(folder)));
    return real_.sync_directory(folder);
}

Result<void> FileSystemSim::sync_file_system(const std::filesystem::path& path) {
    WRENHOLM_TRY(change("fs.sync_file_system", "fs.sync_file_system " + shown(path)));
    return real_.sync_file_system(path);
}

}  // namespace wrenholm
