/*
 * Tests apply_overlay_update against a simulated event loop, worker pool, HTTP client and file
 * system. A job runs in two parts. The worker, on the "update" executor, downloads and verifies
 * the package, empties staging, unpacks it, rewrites its manifest and removes the old previous
 * folder. The loop part then renames current to previous and staging to current, and saves the
 * state. The tests cover a first install, the rotation of versions, guards that refuse before any
 * work, a failure at each step, the lock shared between jobs, thrown and dropped jobs, and a
 * process stopped at every disk change.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "build_settings.h"
#include "delivery/overlay_fixture.h"
#include "delivery/overlay_update.h"
#include "delivery/package_manifest.h"
#include "delivery/update_package.h"
#include "platform/sim/event_loop_sim.h"
#include "platform/sim/http_client_sim.h"
#include "platform/sim/worker_pool_sim.h"

namespace wrenholm {
namespace {

using testing::make_update_package;
using testing::read_file;
using testing::UpdatePackage;
using testing::write_file;
namespace fs = std::filesystem;

// Every test serves and requests this one URL.
const std::string kUrl = "https://" + std::string(build_settings::app_host) + "/overlay/8.zip";

// Formats one progress call as text; for example ("verifying", 120, 120) gives "verifying
// 120/120", and a missing total prints "none".
std::string progress_text(std::string_view phase, std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    return std::string(phase) + " " + std::to_string(downloaded) + "/" + (total ? std::to_string(*total) : "none");
}

class OverlayUpdateTest : public testing::OverlayFixture {
protected:
    // OverlayUpdates is built from the fixture's pool, so it is created after the base setup and
    // released before the base teardown.
    void SetUp() override {
        OverlayFixture::SetUp();
        updates = std::make_shared<OverlayUpdates>(pool);
    }
    void TearDown() override {
        updates.reset();
        OverlayFixture::TearDown();
    }

    // The package for version 8 at kUrl: it replaces "index.html", adds "games/new.js" and removes
    // "old.css".
    UpdatePackage serve_package(const std::string& version = "8") {
        // The returned package carries both the archive bytes and their sha256; the third argument
        // is the package's list of deleted paths.
        UpdatePackage package = make_update_package(
            version, {{"index.html", "<p>" + version}, {"games/new.js", "let v = " + version}}, R"(["old.css"])");
        // The answer states the body length, so progress reports a known total.
        http.script(kUrl, testing::body_answer(package.bytes, package.bytes.size()));
        return package;
    }
    OverlayUpdateRequest request(const UpdatePackage& package, std::string version = "8") const {
        // The base version matches the "3.0.10" the tests init with, so this request passes the
        // base guard.
        return {kUrl, std::move(version), "3.0.10", package.sha256};
    }

    // Starts a job; `outcome` fills in when it ends.
    void start_job(OverlayUpdateRequest req, std::optional<Result<void>>& outcome) {
        // `done` writes into `outcome` by reference, so `outcome` must outlive the job until both
        // parts have run.
        apply_overlay_update(OverlayUpdateJob{
            .overlay = overlay,
            .updates = updates,
            .loop = loop,
            .http = http,
            .request = std::move(req),
            .progress = [this](std::string_view phase, std::uint64_t downloaded,
                               std::optional<std::uint64_t> total) {
                progress.push_back(progress_text(phase, downloaded, total));
            },
            .done =
                [&outcome](Result<void> result) {
                    // A job must answer exactly once; a second call fails the test here.
                    EXPECT_FALSE(outcome.has_value()) << "ended twice";
                    outcome = std::move(result);
                },
        });
    }
    // Runs a job to its end: the worker's part, then the loop's.
    std::string run_job(OverlayUpdateRequest req) {
        std::optional<Result<void>> outcome;
        start_job(std::move(req), outcome);
        // The worker's part runs first, and the loop's part comes after it. A job left unanswered
        // shows up as "<not ended>".
        pool.run_executor("update");
        loop.run_until_idle();
        if (!outcome) return "<not ended>";
        // An empty string means success; otherwise the error message is returned, which is what
        // the tests compare against.
        return *outcome ? "" : outcome->error().message;
    }
    [[nodiscard]] std::string stored_state() const { return read_file(root() / "state.json"); }

    EventLoopSim loop;
    WorkerPoolSim pool;
    // The HTTP sim is built on `recorder`, the same object the tests use to inject and heal
    // file-system failures.
    HttpClientSim http{recorder};
    std::shared_ptr<OverlayUpdates> updates;
    // Each test sets this through init() before starting a job.
    std::shared_ptr<Overlay> overlay;
    std::vector<std::string> progress;
};

TEST_F(OverlayUpdateTest, AFirstInstallBecomesCurrentAndPending) {
    overlay = init("3.0.10");
    const UpdatePackage package = serve_package();
    // n is the archive size in bytes; every progress total below equals it.
    const std::string n = std::to_string(package.bytes.size());

    EXPECT_EQ(run_job(request(package)), "");
    // 8 is current and pending, with nothing before it; the flag stays false until a later start
    // tries the version.
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "", "8", false}));
    EXPECT_EQ(read_overlay_state(stored_state()), overlay->state());
    EXPECT_EQ(read_file(root() / "current" / "index.html"), "<p>8");
    EXPECT_FALSE(fs::exists(root() / "previous"));
    EXPECT_FALSE(fs::exists(root() / "staging"));
    // "old.css" is listed as deleted, so the overlay masks it; "games/new.js" is served from the
    // new current folder.
    EXPECT_TRUE(is_deleted_path(*overlay, "old.css"));
    EXPECT_EQ(read_overlay_file(*overlay, "games/new.js"), "let v = 8");
    // The manifest is kept in its compact form, members beyond the four dropped.
    const std::string manifest = read_file(root() / "current" / "overlay-manifest.json");
    const auto parsed = read_package_manifest(manifest);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(manifest, write_package_manifest(*parsed));
    EXPECT_EQ(manifest.find("note"), std::string::npos);
    // Exactly four progress calls: the download starting at 0 and ending at n, then verifying and
    // installing at full size.
    EXPECT_EQ(progress, (std::vector<std::string>{"downloading 0/" + n, "downloading " + n + "/" + n,
                                                  "verifying " + n + "/" + n, "installing " + n + "/" + n}));
}

TEST_F(OverlayUpdateTest, TheOldCurrentBecomesPreviousAndTheOldPreviousGoes) {
    put_version("current", "7");
    put_version("previous", "6");
    // The previous field is empty even though a previous folder exists; the install still replaces
    // that folder.
    put_state({"3.0.10", "7", "", "", false});
    overlay = init("3.0.10");
    const UpdatePackage package = serve_package();
    EXPECT_EQ(run_job(request(package)), "");
    EXPECT_EQ(overlay->state(), (State{"3.0.10", "8", "7", "8", false}));
    EXPECT_EQ(marker("previous"), "7");
    EXPECT_EQ(read_file(root() / "current" / "index.html"), "<p>8");
    // The old previous folder went on the worker; the swap on the loop only renames and saves.
    const auto log = files.log();
    // The order comes from the file-system log: the old previous folder must be removed before
    // current is renamed over it, and no removal may follow that rename.
    const auto removal = std::find(log.begin(), log.end(), "fs.remove_all previous");
    const auto swap = std::find(log.begin(), log.end(), "fs.rename current -> previous");
    ASSERT_NE(removal, log.end());
    EXPECT_LT(removal, swap);
    EXPECT_EQ(std::count_if(swap, log.end(), [](const std::string& e) { return e.starts_with("fs.remove"); }), 0);
}

TEST_F(OverlayUpdateTest, GuardsRefuseBeforeAnyWork) {
    const UpdatePackage package = serve_package();
    struct Case {
        std::string name;
        State stored;
        OverlayUpdateRequest req;
        bool lock_held;
        std::string outcome;
    };
    const std::string digest = package.sha256;
    // The lock is checked before the arguments, then the base, then the pending version. Asking
    // for the already-current version with nothing pending succeeds with no work, even with an
    // empty URL and a bad digest. An empty URL is refused only after all of these.
    const std::vector<Case> cases = {
        {"lock held", {"3.0.10", "", "", "", false}, {kUrl, "8", "3.0.10", digest}, true, "更新正在进行，请等待完成"},
        {"no version", {"3.0.10", "", "", "", false}, {kUrl, "", "3.0.10", digest}, false, "更新参数不完整"},
        {"no digest", {"3.0.10", "", "", "", false}, {kUrl, "8", "3.0.10", ""}, false, "更新参数不完整"},
        {"no base", {"3.0.10", "", "", "", false}, {kUrl, "8", "", digest}, false, "更新参数不完整"},
        {"lock before arguments", {"3.0.10", "", "", "", false}, {kUrl, "", "", ""}, true, "更新正在进行，请等待完成"},
        {"other base", {"3.0.10", "", "", "", false}, {kUrl, "8", "3.0.9", digest}, false,
         "此更新需要安装包 3.0.9，当前为 3.0.10"},
        {"version pending", {"3.0.10", "7", "6", "7", true}, {kUrl, "8", "3.0.10", digest}, false,
         "上一版更新仍在等待启动确认"},
        {"current version while pending", {"3.0.10", "7", "6", "7", false}, {kUrl, "7", "3.0.10", digest}, false,
         "上一版更新仍在等待启动确认"},
        {"current version, bad url", {"3.0.10", "7", "", "", false}, {"", "7", "3.0.10", "x"}, false, ""},
        {"empty url", {"3.0.10", "7", "", "", false}, {"", "8", "3.0.10", digest}, false, "更新地址无效"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty root, so its folders and state come only from its own
        // row.
        fs::remove_all(root());
        put_state(c.stored);
        if (!c.stored.current_version.empty()) put_version("current", c.stored.current_version);
        if (!c.stored.previous_version.empty()) put_version("previous", c.stored.previous_version);
        overlay = init("3.0.10");
        const std::string before = stored_state();
        // The test's own claim stands in for another running job; it is released at the end of the
        // case, after which the lock must be free.
        std::optional<UpdateLock::Claim> other = c.lock_held ? updates->lock().try_claim() : std::nullopt;
        ASSERT_EQ(other.has_value(), c.lock_held);
        progress.clear();
        // Counting restarts here, so changes() counts only what the job itself does.
        files.reset_counting();
        const std::size_t requests = http.requested().size();

        EXPECT_EQ(run_job(c.req), c.outcome);
        // A refused job must not touch the network, report progress, change the disk or alter
        // state.
        EXPECT_EQ(http.requested().size(), requests);
        EXPECT_TRUE(progress.empty());
        EXPECT_EQ(files.changes(), 0u);
        EXPECT_EQ(stored_state(), before);
        EXPECT_EQ(overlay->state(), c.stored);
        other.reset();
        EXPECT_FALSE(updates->lock().busy());
    }
}

TEST_F(OverlayUpdateTest, AFailureAtEachStepLeavesTheDiskAsDescribed) {
    struct Case {
        std::string name;
        std::function<void(OverlayUpdateRequest&)> arrange;  // before the job starts
        std::function<void()> before_swap;                    // after the worker's part
        std::string outcome;
        std::string current, previous, staging;  // markers afterwards; "-" for no folder
    };
    // Failures set in `arrange` hit the worker's part: the previous folder 6 survives, and staging
    // keeps whatever the failed step left. Failures set in `before_swap` hit the loop's part: the
    // old previous folder is already gone, staging holds the unpacked 8, and current still shows
    // 7.
    const std::vector<Case> cases = {
        {"download refused", [this](OverlayUpdateRequest&) { http.script_body(kUrl, "gone", 404); }, nullptr,
         "下载更新包失败: HTTP 404", "7", "6", "-"},
        {"digest mismatch", [](OverlayUpdateRequest& r) { r.sha256 = std::string(64, '0'); }, nullptr,
         "更新包校验失败", "7", "6", "-"},
        {"staging not emptied",
         [this](OverlayUpdateRequest&) {
             put_version("staging", "5");
             recorder.fail("fs.remove_all", "Permission denied (os error 13)");
         },
         nullptr, "Permission denied (os error 13)", "7", "6", "5"},
        {"not an archive", [this](OverlayUpdateRequest& r) {
             http.script(kUrl, testing::body_answer("not a zip", std::nullopt));
             // The digest matches the bad body, so verification passes and the failure comes when
             // the archive is opened; staging then exists but has no marker.
             r.sha256 = sha256_hex("not a zip");
         },
         nullptr, "更新包无法打开: ", "7", "6", "no manifest"},
        {"another version inside", [](OverlayUpdateRequest& r) { r.version = "9"; }, nullptr, "更新包版本不一致", "7",
         "6", "8"},
        {"manifest not rewritten",
         [this](OverlayUpdateRequest&) { recorder.fail("fs.write_atomically", "No space left on device (os error 28)"); },
         nullptr, "No space left on device (os error 28)", "7", "6", "8"},
        {"current not moved aside", nullptr,
         [this] { recorder.fail("fs.rename", "Device or resource busy (os error 16)"); },
         "Device or resource busy (os error 16)", "7", "-", "8"},
        {"staging not moved in", nullptr, [this] { files.fail_change(files.changes() + 2, "Input/output error (os error 5)"); },
         "Input/output error (os error 5)", "7", "-", "8"},
        {"state not saved", nullptr,
         [this] { recorder.fail("fs.write_atomically", "No space left on device (os error 28)"); },
         "No space left on device (os error 28)", "7", "-", "8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root());
        // Version 7 lists "seven.css" as deleted; that entry must survive every failure.
        put_version("current", "7", R"(["seven.css"])");
        put_version("previous", "6");
        put_state({"3.0.10", "7", "6", "", false});
        overlay = init("3.0.10");
        const std::string before = stored_state();
        const UpdatePackage package = serve_package();
        OverlayUpdateRequest req = request(package);
        if (c.arrange) c.arrange(req);

        std::optional<Result<void>> outcome;
        start_job(req, outcome);
        pool.run_executor("update");
        // Running between the two parts lets a failure hit only the loop's renames and state save.
        if (c.before_swap) c.before_swap();
        loop.run_until_idle();
        // Failures are healed and counting is reset so that the checks below can read the disk
        // freely.
        recorder.heal("fs.remove_all");
        recorder.heal("fs.write_atomically");
        recorder.heal("fs.rename");
        files.reset_counting();

        ASSERT_TRUE(outcome.has_value());
        ASSERT_FALSE(outcome->has_value());
        EXPECT_TRUE(outcome->error().message.starts_with(c.outcome)) << outcome->error().message;
        // Neither the state nor the deleted set changes, on disk or in memory.
        EXPECT_EQ(overlay->state(), (State{"3.0.10", "7", "6", "", false}));
        EXPECT_EQ(stored_state(), before);
        EXPECT_TRUE(is_deleted_path(*overlay, "seven.css"));
        EXPECT_EQ(marker("current"), c.current);
        EXPECT_EQ(marker("previous"), c.previous);
        if (c.staging == "no manifest") {
            EXPECT_TRUE(fs::exists(root() / "staging"));
        } else if (c.staging == "8") {
            EXPECT_EQ(read_file(root() / "staging" / "index.html"), "<p>8");
        } else {
            EXPECT_EQ(marker("staging"), c.staging);
        }
        // The lock is released on every failure path.
        EXPECT_FALSE(updates->lock().busy());
    }
}

TEST_F(OverlayUpdateTest, OfTwoJobsAtOnceTheSecondIsRefusedAndTheFirstGoesOn) {
    overlay = init("3.0.10");
    const UpdatePackage package = serve_package();
    std::optional<Result<void>> first;
    std::optional<Result<void>> second;
    start_job(request(package), first);
    start_job(request(package), second);
    // The second job is refused at once, before the worker runs at all.
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->error().message, "更新正在进行，请等待完成");
    EXPECT_FALSE(first.has_value());
    pool.run_executor("update");
    loop.run_until_idle();
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->has_value()) << first->error().message;
    EXPECT_FALSE(updates->lock().busy());
}

// A job that throws stopped somewhere unknown: it answers, and no later update may start.
class ThrowingHttp final : public HttpClient {
public:
    Result<std::unique_ptr<HttpResponse>> get(const HttpRequest&) override { throw std::runtime_error("boom"); }
};

// A dropped task still answers, with the job-failure prefix, and frees the lock. A thrown task
// answers with the exception's text but keeps the lock, so every later job is refused.
TEST_F(OverlayUpdateTest, ABrokenJobPoisonsTheLockAndADroppedOneStillAnswers) {
    overlay = init("3.0.10");
    const UpdatePackage package = serve_package();

    std::optional<Result<void>> dropped;
    start_job(request(package), dropped);
    // The worker has one task queued, which drop_pending then discards.
    EXPECT_EQ(pool.executor_pending("update"), 1u);
    updates->worker().drop_pending();
    ASSERT_TRUE(dropped.has_value());
    EXPECT_TRUE(dropped->error().message.starts_with("更新任务失败: ")) << dropped->error().message;
    EXPECT_FALSE(updates->lock().busy());

    ThrowingHttp throwing;
    std::optional<Result<void>> broken;
    apply_overlay_update(OverlayUpdateJob{.overlay = overlay,
                                          .updates = updates,
                                          .loop = loop,
                                          .http = throwing,
                                          .request = request(package),
                                          .progress = [](std::string_view, std::uint64_t, std::optional<std::uint64_t>) {},
                                          .done = [&broken](Result<void> r) { broken = std::move(r); }});
    pool.run_executor("update");
    ASSERT_TRUE(broken.has_value());
    EXPECT_EQ(broken->error().message, "更新任务失败: the update job stopped: boom");
    // After the thrown job, the lock remains held.
    EXPECT_EQ(run_job(request(package)), "更新正在进行，请等待完成");
}

// The process stops at every disk change of an install in turn, and the next start too: the start
// after that must serve the new version 8 (pending, with 7 behind it) or the confirmed version 7.
TEST_F(OverlayUpdateTest, AnInstallStoppedAtAnyChangeEndsWellAtTheNextStart) {
    UpdatePackage package;
    crash_everywhere(
        "3.0.10",
        [&] {
            put_version("current", "7", R"(["seven.css"])");
            put_version("previous", "6");
            // A leftover staging folder (5) must also be cleared by the install.
            put_version("staging", "5");
            put_state({"3.0.10", "7", "6", "", false});
            overlay = init("3.0.10");
            package = serve_package();
        },
        [&] {
            const std::string outcome = run_job(request(package));
            // The outcome is checked only on runs that did not crash.
            if (!files.crashed()) {
                EXPECT_EQ(outcome, "");
            }
            // The overlay is dropped so that the next start builds its own.
            overlay.reset();
        },
        [&](Overlay& next) {
            const State state = next.state();
            if (state.current_version == "8") {
                // The start after an install marks pending 8 as tried, with 7 behind it and
                // "old.css" masked.
                EXPECT_EQ(state, (State{"3.0.10", "8", "7", "8", true}));
                EXPECT_EQ(marker("previous"), "7");
                EXPECT_TRUE(is_deleted_path(next, "old.css"));
            } else {
                // The old previous version stays only as long as its folder does, and a rollback
                // of 8 leaves none.
                EXPECT_EQ(state, (State{"3.0.10", "7", marker("previous") == "6" ? "6" : "", "", false}));
                EXPECT_EQ(marker("current"), "7");
                EXPECT_TRUE(is_deleted_path(next, "seven.css"));
            }
        });
}

}  // namespace
}  // namespace wrenholm
