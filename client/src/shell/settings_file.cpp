#include "shell/settings_file.h"

#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/leftover_copies.h"

namespace wrenholm {
namespace {

// The writes of the settings files, registered with the App on first use. Each file has at most one
// write waiting and one being made.
class SettingsWriter {
public:
    explicit SettingsWriter(App& app) : app_(app), executor_(app.workers().make_executor("settings", 1)) {}
    // What was asked for is written before the App goes: nothing the user did is lost at exit.
    ~SettingsWriter() { executor_->drain(); }
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    void write(const std::filesystem::path& path, std::string bytes, SettingsWritten done) {
        auto content = std::make_shared<const std::string>(std::move(bytes));
        {
            const std::lock_guard lock(mutex_);
            File& file = files_[path];
            file.latest = content;
            if (file.waiting) {
                file.waiting->content = std::move(content);
                if (done) file.waiting->done.push_back(std::move(done));
                return;
            }
            file.waiting = std::make_shared<Write>();
            file.waiting->content = std::move(content);
            if (done) file.waiting->done.push_back(std::move(done));
        }
        executor_->post([this, path] { run(path); });
    }

    // The bytes of a write that has not ended, if any.
    [[nodiscard]] std::shared_ptr<const std::string> unfinished(const std::filesystem::path& path) const {
        const std::lock_guard lock(mutex_);
        const auto found = files_.find(path);
        return found == files_.end() ? nullptr : found->second.latest;
    }

private:
    struct Write {
        std::shared_ptr<const std::string> content;
        std::vector<SettingsWritten> done;
    };
    struct File {
        std::shared_ptr<Write> waiting;              // not started; later writes replace its content
        std::shared_ptr<const std::string> latest;   // the last content asked for, until it is on disk
    };

    void run(const std::filesystem::path& path) {
        std::shared_ptr<Write> write;
        {
            const std::lock_guard lock(mutex_);
            write = std::exchange(files_[path].waiting, nullptr);
        }
        if (!write) return;
        Result<void> outcome = replace_file(path, *write->content);
        {
            const std::lock_guard lock(mutex_);
            const auto found = files_.find(path);
            // Done with the file unless a later write waits. A failed write left the file as it was, and
            // reading gives that again.
            if (found != files_.end() && !found->second.waiting) {
                files_.erase(found);
            }
        }
        if (write->done.empty()) return;
        app_.post([done = std::move(write->done), outcome = std::move(outcome)] {
            for (const SettingsWritten& report : done) report(outcome);
        });
    }

    Result<void> replace_file(const std::filesystem::path& path, const std::string& bytes) {
        if (path.has_parent_path()) {
            WRENHOLM_TRY(app_.files().create_directories(path.parent_path()));
        }
        return app_.files().write_atomically(path, bytes);
    }

    App& app_;
    mutable std::mutex mutex_;
    std::map<std::filesystem::path, File> files_;
    // Last, so that it goes first: its threads are gone before what their tasks use.
    std::shared_ptr<Executor> executor_;
};

SettingsWriter& settings_writer(App& app) {
    if (auto writer = app.state<SettingsWriter>()) return *writer;
    // Two threads may get here at once; the first registration stays and the other is dropped unused.
    (void)app.manage(std::make_shared<SettingsWriter>(app));
    return *app.state<SettingsWriter>();
}

}  // namespace

std::optional<std::string> read_settings_file(App& app, const std::filesystem::path& path, std::size_t limit) {
    const auto writer = app.state<SettingsWriter>();
    if (const auto unfinished = writer ? writer->unfinished(path) : nullptr) {
        if (unfinished->size() > limit) return std::nullopt;
        return *unfinished;
    }
    auto content = app.files().read_small(path, limit);
    if (!content || !*content) return std::nullopt;
    return std::move(**content);
}

void write_settings_file(App& app, const std::filesystem::path& path, std::string bytes, SettingsWritten done) {
    settings_writer(app).write(path, std::move(bytes), std::move(done));
}

void remove_leftover_settings_copies(App& app) {
    const auto folder = app.app_data_dir();
    if (!folder) return;
    for (const std::string_view name : kSettingsFiles) remove_leftover_copies(app.files(), *folder / name);
}

}  // namespace wrenholm
