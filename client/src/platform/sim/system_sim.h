#pragma once

#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/system.h"
#include "platform/sim/event_loop_sim.h"
#include "platform/sim/sim_recorder.h"

namespace wrenholm {

// Named cross-process locks, in memory. Two SimSystems that share one table behave like two
// processes of one user: the second acquire waits until the first guard is gone.
class SimLockTable {
public:
    void acquire(const std::string& name);
    void release(const std::string& name);
    [[nodiscard]] bool held(const std::string& name) const;
    // How many acquires wait for the name now (lets a test see that a thread is blocked).
    [[nodiscard]] int waiting(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> held_;
    std::map<std::string, int> waiting_;
};

// The autostart entry of one identifier, in memory. Failures: "autostart.read", "autostart.write",
// "autostart.remove", "autostart.clear_disabled_mark".
class AutostartStoreSim final : public AutostartStore {
public:
    explicit AutostartStoreSim(SimRecorder& recorder) : recorder_(recorder) {}

    Result<std::optional<AutostartEntry>> read() override;
    // Logged as "autostart.write \"PROGRAM\" ARGUMENTS".
    Result<void> write(const AutostartLaunch& launch) override;
    Result<void> remove() override;
    Result<void> clear_disabled_mark() override;

    void set_entry(std::optional<AutostartEntry> entry);
    [[nodiscard]] std::optional<AutostartEntry> entry() const;

private:
    SimRecorder& recorder_;
    mutable std::mutex mutex_;
    std::optional<AutostartEntry> entry_;
    bool disabled_mark_ = false;  // kept across a remove, as the approval record is
};

// An installer that start_installer was asked to start.
struct StartedInstaller {
    ProcessCommand command;
    std::filesystem::path working_dir;
};

// Process services of the simulated desktop. Folders live under a fresh temporary root that is
// removed with the object. open_uri, reveal_file, show_download_folder, spawn_self and start_installer
// are only logged (installers are also kept). It plays the system it runs on unless told otherwise (its
// files and program paths are that system's), and refuses installers when it plays Linux, as Linux does.
// Failures by operation name: "app_data_dir", "download_dir", "current_exe", "acquire_startup_lock",
// "claim_single_instance", "reclaim_single_instance", "open_uri", "reveal_file", "show_download_folder",
// "spawn_self", "start_installer", "run_with_stack".
// run_with_stack runs its body on a real thread (the stack size is only logged) and joins it.
class SystemSim final : public System {
public:
    static constexpr std::uint64_t kSimProcessId = 4242;
#ifdef _WIN32
    static constexpr OsFamily kHostFamily = OsFamily::Windows;
#else
    static constexpr OsFamily kHostFamily = OsFamily::Linux;
#endif

    SystemSim(EventLoopSim& loop, SimRecorder& recorder, std::shared_ptr<SimLockTable> locks = nullptr);
    ~SystemSim() override;
    SystemSim(const SystemSim&) = delete;
    SystemSim& operator=(const SystemSim&) = delete;

    [[nodiscard]] std::vector<std::string> args() const override;
    [[nodiscard]] std::string current_dir() const override;
    Result<std::filesystem::path> current_exe() const override;
    Result<std::filesystem::path> app_data_dir(const std::string& identifier) const override;
    Result<std::filesystem::path> download_dir() const override;
    [[nodiscard]] std::filesystem::path temp_dir() const override;
    // A fixed id, so that names built from it are the same in every run.
    [[nodiscard]] std::uint64_t process_id() const override;
    Result<std::unique_ptr<LockGuard>> acquire_startup_lock(const std::string& name) override;
    Result<SingleInstanceRole> claim_single_instance(const std::string& identifier,
                                                     SecondInstanceHandler handler) override;
    void release_single_instance() override;
    Result<SingleInstanceRole> reclaim_single_instance() override;
    AutostartStore& autostart(const std::string& identifier) override;
    Result<void> open_uri(const std::string& uri) override;
    Result<void> reveal_file(const std::filesystem::path& file) override;
    Result<void> show_download_folder() override;
    Result<void> spawn_self() override;
    [[nodiscard]] OsFamily os_family() const override;
    // Logged as "start_installer \"PROGRAM\" ARGUMENTS in FOLDER".
    Result<void> start_installer(const ProcessCommand& command, const std::filesystem::path& working_dir) override;
    Result<void> run_with_stack(std::size_t stack_bytes, const std::string& thread_name,
                                std::function<void()> body) override;

    // Controls.
    void set_args(std::vector<std::string> args);
    void set_current_dir(std::string dir);
    void set_current_exe(std::filesystem::path exe);
    void set_os_family(OsFamily family);
    [[nodiscard]] std::vector<StartedInstaller> started_installers() const;
    [[nodiscard]] const std::filesystem::path& root() const { return root_; }
    [[nodiscard]] std::shared_ptr<SimLockTable> locks() const { return locks_; }
    // What claim_single_instance answers (Primary unless set).
    void set_single_instance_role(SingleInstanceRole role);
    [[nodiscard]] bool single_instance_claimed() const;
    // A later launch: its arguments reach the handler on the loop while this process holds the
    // single-instance claim. Returns whether they were handed over.
    bool second_launch(std::vector<std::string> args, std::string cwd);
    [[nodiscard]] AutostartStoreSim& autostart_store(const std::string& identifier);

private:
    EventLoopSim& loop_;
    SimRecorder& recorder_;
    std::shared_ptr<SimLockTable> locks_;
    std::filesystem::path root_;
    mutable std::mutex mutex_;
    std::vector<std::string> args_{"/opt/wrenholm/wrenholm"};
    std::string current_dir_ = "/home/teacher";
    std::filesystem::path exe_ = "/opt/wrenholm/wrenholm";
    OsFamily os_family_ = kHostFamily;
    std::vector<StartedInstaller> installers_;
    SingleInstanceRole role_ = SingleInstanceRole::Primary;
    bool claimed_ = false;
    SecondInstanceHandler second_instance_;
    std::map<std::string, std::unique_ptr<AutostartStoreSim>> autostart_;
};

}  // namespace wrenholm
