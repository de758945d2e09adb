/*
 * Implements the simulated System: an in-memory named lock table, per-identifier autostart stores,
 * and SystemSim, whose folders lie under a temporary root made at construction and removed at
 * destruction. Most operations first ask the shared SimRecorder: attempt logs and may fail, check
 * only may fail, and an injected failure returns before any state changes. Each object guards its
 * own state with its own mutex.
 */
#include "platform/sim/system_sim.h"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "base/path_text.h"
#include "base/unique_folder.h"

namespace wrenholm {
namespace {

// Throws because it runs in SystemSim's member initializers, which cannot return a Result; a
// failed folder aborts construction.
std::filesystem::path make_temp_root() {
    auto folder = create_unique_folder(std::filesystem::temp_directory_path(), "wrenholm-sim-");
    if (!folder) throw std::runtime_error("cannot create the simulated desktop's folder: " + folder.error().message);
    return *folder;
}

// Returned by acquire_startup_lock; destroying it logs the release and frees the name, waking
// acquires blocked in the table. The table is held by shared_ptr, so it outlives the guard.
class SimLockGuard final : public LockGuard {
public:
    SimLockGuard(std::shared_ptr<SimLockTable> locks, SimRecorder& recorder, std::string name)
        : locks_(std::move(locks)), recorder_(recorder), name_(std::move(name)) {}
    ~SimLockGuard() override {
        recorder_.record("release_startup_lock " + name_);
        locks_->release(name_);
    }
    SimLockGuard(const SimLockGuard&) = delete;
    SimLockGuard& operator=(const SimLockGuard&) = delete;

private:
    std::shared_ptr<SimLockTable> locks_;
    SimRecorder& recorder_;
    std::string name_;
};

}  // namespace

// Lock table.

void SimLockTable::acquire(const std::string& name) {
    // waiting_ is raised before the wait and lowered after it under the same mutex, so a test can
    // see a blocked second process; the predicate rechecks the name, since notify_all wakes every
    // waiter and another may take it first.
    std::unique_lock lock(mutex_);
    ++waiting_[name];
    released_.wait(lock, [&] { return !held_.contains(name); });
    --waiting_[name];
    held_.insert(name);
}

void SimLockTable::release(const std::string& name) {
    {
        const std::lock_guard lock(mutex_);
        held_.erase(name);
    }
    // notify_all because waiters for all names share one condition variable, so notify_one could
    // wake a waiter for another name.
    released_.notify_all();
}

bool SimLockTable::held(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    return held_.contains(name);
}

int SimLockTable::waiting(const std::string& name) const {
    const std::lock_guard lock(mutex_);
    const auto found = waiting_.find(name);
    // A name never waited for has no entry and counts as 0.
    return found == waiting_.end() ? 0 : found->second;
}

// Autostart.

Result<std::optional<AutostartEntry>> AutostartStoreSim::read() {
    WRENHOLM_TRY(recorder_.check("autostart.read"));
    const std::lock_guard lock(mutex_);
    return entry_;
}

Result<void> AutostartStoreSim::write(const AutostartLaunch& launch) {
    std::string shown = "\"" + launch.program + "\"";
    for (const std::string& argument : launch.arguments) shown += " " + argument;
    WRENHOLM_TRY(recorder_.attempt("autostart.write", "autostart.write " + shown));
    const std::lock_guard lock(mutex_);
    // A new entry takes the disabled mark, which remove leaves alone, so write after remove still
    // reports disabled_by_user until clear_disabled_mark.
    entry_ = AutostartEntry{launch, disabled_mark_};
    return {};
}

Result<void> AutostartStoreSim::remove() {
    WRENHOLM_TRY(recorder_.attempt("autostart.remove", "autostart.remove"));
    const std::lock_guard lock(mutex_);
    entry_.reset();
    return {};
}

Result<void> AutostartStoreSim::clear_disabled_mark() {
    if (auto failed = recorder_.attempt("autostart.clear_disabled_mark", "autostart.clear_disabled_mark"); !failed) {
        return failed;
    }
    const std::lock_guard lock(mutex_);
    disabled_mark_ = false;
    if (entry_) entry_->disabled_by_user = false;
    return {};
}

void AutostartStoreSim::set_entry(std::optional<AutostartEntry> entry) {
    const std::lock_guard lock(mutex_);
    entry_ = std::move(entry);
    // Seeding an entry also seeds the mark, so a user-disabled start survives a remove.
    disabled_mark_ = entry_ && entry_->disabled_by_user;
}

std::optional<AutostartEntry> AutostartStoreSim::entry() const {
    const std::lock_guard lock(mutex_);
    return entry_;
}

// System.

SystemSim::SystemSim(EventLoopSim& loop, SimRecorder& recorder, std::shared_ptr<SimLockTable> locks)
    : loop_(loop),
      recorder_(recorder),
      locks_(locks ? std::move(locks) : std::make_shared<SimLockTable>()),
      root_(make_temp_root()) {}

SystemSim::~SystemSim() {
    // The error_code overload does not throw, as a destructor must not; a folder left behind is
    // ignored.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> SystemSim::args() const {
    const std::lock_guard lock(mutex_);
    return args_;
}

std::string SystemSim::current_dir() const {
    const std::lock_guard lock(mutex_);
    return current_dir_;
}

Result<std::filesystem::path> SystemSim::current_exe() const {
    WRENHOLM_TRY(recorder_.check("current_exe"));
    const std::lock_guard lock(mutex_);
    return exe_;
}

Result<std::filesystem::path> SystemSim::app_data_dir(const std::string& identifier) const {
    WRENHOLM_TRY(recorder_.check("app_data_dir"));
    // Only built, not created, unlike download_dir and temp_dir, which create their folders and
    // ignore errors.
    return root_ / "data" / path_from_utf8(identifier);
}

Result<std::filesystem::path> SystemSim::download_dir() const {
    WRENHOLM_TRY(recorder_.check("download_dir"));
    std::filesystem::path dir = root_ / "Downloads";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::filesystem::path SystemSim::temp_dir() const {
    std::filesystem::path dir = root_ / "tmp";
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    return dir;
}

std::uint64_t SystemSim::process_id() const { return kSimProcessId; }

Result<std::unique_ptr<LockGuard>> SystemSim::acquire_startup_lock(const std::string& name) {
    // Logged before blocking, so a second process waiting for the name already shows in the log.
    WRENHOLM_TRY(recorder_.attempt("acquire_startup_lock", "acquire_startup_lock " + name));
    locks_->acquire(name);
    return std::unique_ptr<LockGuard>(std::make_unique<SimLockGuard>(locks_, recorder_, name));
}

Result<SingleInstanceRole> SystemSim::claim_single_instance(const std::string& identifier,
                                                            SecondInstanceHandler handler) {
    WRENHOLM_TRY(recorder_.attempt("claim_single_instance", "claim_single_instance " + identifier));
    const std::lock_guard lock(mutex_);
    // Only the Primary role stores the claim and handler; another role is just returned.
    if (role_ == SingleInstanceRole::Primary) {
        claimed_ = true;
        second_instance_ = std::move(handler);
    }
    return role_;
}

void SystemSim::release_single_instance() {
    recorder_.record("release_single_instance");
    const std::lock_guard lock(mutex_);
    claimed_ = false;
}

Result<SingleInstanceRole> SystemSim::reclaim_single_instance() {
    WRENHOLM_TRY(recorder_.attempt("reclaim_single_instance", "reclaim_single_instance"));
    const std::lock_guard lock(mutex_);
    // Needs the handler from an earlier claim; release_single_instance clears only claimed_, so
    // the handler survives for this.
    if (!second_instance_) return fail("nothing was claimed before");
    if (role_ == SingleInstanceRole::Primary) claimed_ = true;
    return role_;
}

AutostartStore& SystemSim::autostart(const std::string& identifier) { return autostart_store(identifier); }

AutostartStoreSim& SystemSim::autostart_store(const std::string& identifier) {
    const std::lock_guard lock(mutex_);
    // One store per identifier, created on first use and owned by unique_ptr, so returned
    // references stay valid while the map grows.
    auto& store = autostart_[identifier];
    if (!store) store = std::make_unique<AutostartStoreSim>(recorder_);
    return *store;
}

Result<void> SystemSim::open_uri(const std::string& uri) { return recorder_.attempt("open_uri", "open_uri " + uri); }

Result<void> SystemSim::reveal_file(const std::filesystem::path& file) {
    return recorder_.attempt("reveal_file", "reveal_file " + utf8_from_path(file));
}

Result<void> SystemSim::show_download_folder() {
    return recorder_.attempt("show_download_folder", "show_download_folder");
}

Result<void> SystemSim::spawn_self() { return recorder_.attempt("spawn_self", "spawn_self"); }

OsFamily SystemSim::os_family() const {
    const std::lock_guard lock(mutex_);
    return os_family_;
}

Result<void> SystemSim::start_installer(const ProcessCommand& command, const std::filesystem::path& working_dir) {
    std::string shown = "start_installer \"" + command.program + "\"";
    for (const std::string& argument : command.arguments) shown += " " + argument;
    // E.g. "start_installer "/tmp/setup.exe" /S in /tmp". Logged before the family check, so on
    // Linux the call is logged yet refused and nothing is kept.
    WRENHOLM_TRY(recorder_.attempt("start_installer", shown + " in " + utf8_from_path(working_dir)));
    const std::lock_guard lock(mutex_);
    if (os_family_ == OsFamily::Linux) return fail(ErrorKind::refused, "this system runs no installers");
    installers_.push_back(StartedInstaller{command, working_dir});
    return {};
}

Result<void> SystemSim::run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                       std::function<void()> body) {
    if (auto failed = recorder_.attempt("run_with_stack",
                                        "run_with_stack " + std::to_string(stack_bytes) + " " + thread_name);
        !failed) {
        return failed;
    }
    // The stack size only reaches the log; body runs on a plain thread joined before returning, so
    // its effects are done when this returns.
    std::thread worker(std::move(body));
    worker.join();
    return {};
}

void SystemSim::set_args(std::vector<std::string> args) {
    const std::lock_guard lock(mutex_);
    args_ = std::move(args);
}

void SystemSim::set_current_dir(std::string dir) {
    const std::lock_guard lock(mutex_);
    current_dir_ = std::move(dir);
}

void SystemSim::set_current_exe(std::filesystem::path exe) {
    const std::lock_guard lock(mutex_);
    exe_ = std::move(exe);
}

void SystemSim::set_os_family(OsFamily family) {
    const std::lock_guard lock(mutex_);
    os_family_ = family;
}

std::vector<StartedInstaller> SystemSim::started_installers() const {
    const std::lock_guard lock(mutex_);
    return installers_;
}

void SystemSim::set_single_instance_role(SingleInstanceRole role) {
    const std::lock_guard lock(mutex_);
    role_ = role;
}

bool SystemSim::single_instance_claimed() const {
    const std::lock_guard lock(mutex_);
    return claimed_;
}

bool SystemSim::second_launch(std::vector<std::string> args, std::string cwd) {
    SecondInstanceHandler handler;
    {
        // The handler is copied under the lock and posted outside it, so it runs later on the loop
        // thread. Without a current claim, e.g. after release_single_instance, nothing is posted
        // and false is returned.
        const std::lock_guard lock(mutex_);
        if (!claimed_ || !second_instance_) return false;
        handler = second_instance_;
    }
    loop_.post([handler, launch_args = std::move(args), dir = std::move(cwd)]() mutable {
        handler(std::move(launch_args), std::move(dir));
    });
    return true;
}

}  // namespace wrenholm
