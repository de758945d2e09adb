#include "framework/updater/update_install.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "context/app_config.h"
#include "delivery/update_installer_zip.h"
#include "delivery/zip_forge.h"
#include "framework/app_fixture.h"
#include "framework/updater/updater.h"
#include "framework/updater/updater_commands.h"
#include "temp_dir.h"

namespace wrenholm {
namespace {

const std::string kMsiHead{"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8};

std::string msi_package() { return kMsiHead + std::string(600, 'm'); }
std::string program_package() { return "MZ" + std::string(600, 'p'); }

TEST(UpdatePackageKind, IsToldByTheFirstBytes) {
    struct Case {
        const char* what;
        std::string head;
        std::optional<UpdatePackageKind> kind;
    };
    const std::vector<Case> cases = {
        {"compound file", kMsiHead, UpdatePackageKind::WindowsInstaller},
        {"program", "MZ\x90\x00\x03\x00\x00\x00", UpdatePackageKind::InstallerProgram},
        {"program of two bytes", "MZ", UpdatePackageKind::InstallerProgram},
        {"ZIP entry record", std::string("PK\x03\x04\x14\x00\x00\x00", 8), UpdatePackageKind::ZipArchive},
        {"empty ZIP archive", std::string("PK\x05\x06\x00\x00\x00\x00", 8), UpdatePackageKind::ZipArchive},
        {"compound file cut short", kMsiHead.substr(0, 7), std::nullopt},
        {"compound file, last byte wrong", kMsiHead.substr(0, 7) + "\xE2", std::nullopt},
        {"lower-case mz", "mz", std::nullopt},
        {"ZIP's spanning marker", std::string("PK\x07\x08", 4), std::nullopt},
        {"a shell script", "#!/bin/sh\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto kind = update_package_kind(c.head);
        ASSERT_EQ(kind.has_value(), c.kind.has_value());
        if (kind) {
            EXPECT_EQ(*kind, *c.kind);
        } else {
            EXPECT_EQ(kind.error().message,
                      "the package is neither an MSI package, an installer program nor a ZIP archive");
        }
    }
}

TEST(InstallerCommand, RunsAnMsiPackageThroughMsiexecAndAProgramWithItsOwnSwitches) {
    const std::filesystem::path installer = path_from_utf8("C:\\Users\\李老师\\AppData\\updates\\update-1-2.x");
    const std::string shown = utf8_from_path(installer);
    struct Case {
        const char* what;
        UpdatePackageKind kind;
        InstallMode mode;
        std::optional<std::string> system_root;
        ProcessCommand expected;
    };
    const std::string msiexec = "C:\\Windows\\System32\\msiexec.exe";
    const std::vector<Case> cases = {
        {"MSI, passive", UpdatePackageKind::WindowsInstaller, InstallMode::Passive, "C:\\Windows",
         {msiexec, {"/i", shown, "/passive"}}},
        {"MSI, root with its separator", UpdatePackageKind::WindowsInstaller, InstallMode::Passive, "C:\\Windows\\",
         {msiexec, {"/i", shown, "/passive"}}},
        {"MSI, basic UI", UpdatePackageKind::WindowsInstaller, InstallMode::BasicUi, "C:\\Windows",
         {msiexec, {"/i", shown, "/qb"}}},
        {"MSI, quiet", UpdatePackageKind::WindowsInstaller, InstallMode::Quiet, "C:\\Windows",
         {msiexec, {"/i", shown, "/quiet"}}},
        {"program, passive", UpdatePackageKind::InstallerProgram, InstallMode::Passive, std::nullopt,
         {shown, {"/P", "/R"}}},
        {"program, basic UI", UpdatePackageKind::InstallerProgram, InstallMode::BasicUi, std::nullopt, {shown, {}}},
        {"program, quiet", UpdatePackageKind::InstallerProgram, InstallMode::Quiet, "C:\\Windows", {shown, {"/S", "/R"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto command = installer_command(c.kind, installer, c.mode, c.system_root);
        ASSERT_TRUE(command) << command.error().message;
        EXPECT_EQ(command->program, c.expected.program);
        EXPECT_EQ(command->arguments, c.expected.arguments);
    }
    for (const std::optional<std::string>& root : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const auto command =
            installer_command(UpdatePackageKind::WindowsInstaller, installer, InstallMode::Passive, root);
        ASSERT_FALSE(command);
        EXPECT_EQ(command.error().message, "msiexec.exe cannot be found: SystemRoot is not set");
    }
    EXPECT_FALSE(installer_command(UpdatePackageKind::ZipArchive, installer, InstallMode::Passive, "C:\\Windows"));
}

TEST(UpdaterSettingsInstallMode, IsReadFromTheWindowsSettingsAndPassiveWithoutThem) {
    // The built-in settings, with the Windows settings of each case.
    const Json base = updater_settings();
    struct Case {
        const char* what;
        std::optional<Json> windows;
        std::optional<InstallMode> mode;
    };
    const std::vector<Case> cases = {
        {"passive", Json{{"installMode", "passive"}}, InstallMode::Passive},
        {"basic UI", Json{{"installMode", "basicUi"}}, InstallMode::BasicUi},
        {"quiet", Json{{"installMode", "quiet"}}, InstallMode::Quiet},
        {"no Windows settings", std::nullopt, InstallMode::Passive},
        {"no mode", Json::object(), InstallMode::Passive},
        {"another spelling", Json{{"installMode", "Passive"}}, std::nullopt},
        {"not a text", Json{{"installMode", 1}}, std::nullopt},
        {"not an object", Json("passive"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Json settings = base;
        settings.erase("windows");
        if (c.windows) settings["windows"] = *c.windows;
        const auto read = read_updater_settings(settings);
        ASSERT_EQ(read.has_value(), c.mode.has_value()) << (read ? "" : read.error().message);
        if (read) {
            EXPECT_EQ(read->install_mode, *c.mode);
        }
    }
}

// The install of one package on the simulated desktop playing Windows, with its files in the
// simulated application data folder.
class InstallUpdatePackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.system.set_os_family(OsFamily::Windows);
        sim.processes.set_environment_variable(std::string(kSystemRootVariable), "C:\\Windows");
        std::filesystem::create_directories(folder);
    }

    std::filesystem::path put_package(const std::string& bytes) {
        test::write_text(package, bytes);
        return package;
    }

    Result<void> install(InstallMode mode = InstallMode::Passive, InstallerUnzipper unzip = unzip_update_installer,
                         std::uint64_t limit = 1024 * 1024) {
        const UpdateInstallContext context{.system = sim.system,
                                           .files = sim.files,
                                           .environment = sim.processes,
                                           .mode = mode,
                                           .unzip = std::move(unzip),
                                           .size_limit = limit};
        return install_update_package(context, package);
    }

    [[nodiscard]] std::vector<std::string> files_in_folder() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            names.push_back(utf8_from_path(entry.path().filename()));
        }
        std::ranges::sort(names);
        return names;
    }

    PlatformSim sim;
    std::filesystem::path folder = sim.system.root() / "data" / "安装 更新" / "updates";
    std::filesystem::path package = folder / "update-3-77.part";
};

TEST_F(InstallUpdatePackageTest, AProgramIsRenamedAndStartedInItsFolderWithThePassiveSwitches) {
    put_package(program_package());
    ASSERT_TRUE(install()) << "installed";
    const std::filesystem::path installer = folder / "update-3-77.exe";
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"update-3-77.exe"});
    EXPECT_EQ(test::read_text(installer), program_package());
    const auto started = sim.system.started_installers();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command.program, utf8_from_path(installer));
    EXPECT_EQ(started[0].command.arguments, (std::vector<std::string>{"/P", "/R"}));
    EXPECT_EQ(started[0].working_dir, folder);
}

TEST_F(InstallUpdatePackageTest, AnMsiPackageIsRenamedAndGivenToMsiexecInTheConfiguredMode) {
    put_package(msi_package());
    ASSERT_TRUE(install(InstallMode::Quiet));
    const std::filesystem::path installer = folder / "update-3-77.msi";
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{"update-3-77.msi"});
    const auto started = sim.system.started_installers();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(started[0].command.arguments, (std::vector<std::string>{"/i", utf8_from_path(installer), "/quiet"}));
    EXPECT_EQ(started[0].working_dir, folder);
}

TEST_F(InstallUpdatePackageTest, TheInstallerOfAZipPackageIsTakenOutAndTheArchiveGoes) {
    struct Case {
        const char* what;
        std::vector<testing::ForgedEntry> entries;
        std::string installer_name;
        std::string content;
        std::string program;
    };
    const std::vector<Case> cases = {
        {"a deflated program among a folder, a signature and a read-me",
         {{.name = "萤石课苑_3.1.0_x64-setup/"},
          {.name = "萤石课苑_3.1.0_x64-setup/README.txt", .content = "read me: the installer is setup.exe"},
          {.name = "萤石课苑_3.1.0_x64-setup.exe.sig", .content = "untrusted comment: signature"},
          {.name = "萤石课苑_3.1.0_x64-setup/setup.exe", .content = program_package(), .deflate = true}},
         "update-3-77.exe", program_package(), ""},
        {"a stored MSI package", {{.name = "wrenholm.msi", .content = msi_package()}}, "update-3-77.msi", msi_package(),
         "C:\\Windows\\System32\\msiexec.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_package(testing::forge_zip(c.entries));
        const auto installed = install();
        ASSERT_TRUE(installed) << installed.error().message;
        EXPECT_EQ(files_in_folder(), std::vector<std::string>{c.installer_name});
        EXPECT_EQ(test::read_text(folder / c.installer_name), c.content);
        const auto started = sim.system.started_installers();
        ASSERT_FALSE(started.empty());
        const std::string installer = utf8_from_path(folder / c.installer_name);
        EXPECT_EQ(started.back().command.program, c.program.empty() ? installer : c.program);
        std::filesystem::remove(folder / c.installer_name);
    }
}

TEST_F(InstallUpdatePackageTest, AFailureSaysWhyAndLeavesNoFileBehind) {
    const std::string program = program_package();
    struct Case {
        const char* what;
        std::string package;
        std::string failing_operation;
        std::string error;
        std::uint64_t limit = 1024 * 1024;
    };
    const std::vector<Case> cases = {
        {"unknown content", "<html>Not Found</html>", "",
         "the package is neither an MSI package, an installer program nor a ZIP archive"},
        {"an empty package", "", "", "the package is neither an MSI package, an installer program nor a ZIP archive"},
        {"no installer in the archive",
         testing::forge_zip({{.name = "README.txt", .content = "read me"}, {.name = "setup/"}}), "",
         "the ZIP package: it holds no installer"},
        {"an empty archive", testing::forge_zip({}), "", "the ZIP package: it holds no installer"},
        {"two installers",
         testing::forge_zip({{.name = "a.exe", .content = program}, {.name = "b.msi", .content = msi_package()}}), "",
         "the ZIP package: it holds more than one installer"},
        {"an archive inside the archive",
         testing::forge_zip({{.name = "inner.zip", .content = testing::forge_zip({{.name = "a.exe", .content = program}})}}),
         "", "the ZIP package: it holds no installer"},
        {"an installer past the bound",
         testing::forge_zip({{.name = "a.exe", .content = program, .declared_size = 5000}}), "",
         "the ZIP package: its installer is larger than 4000 bytes", 4000},
        {"an installer whose checksum is wrong",
         testing::forge_zip({{.name = "a.exe", .content = program, .crc = 1234}}), "",
         "the ZIP package: the installer cannot be written: Invalid checksum"},
        {"a broken archive", std::string("PK\x03\x04", 4) + std::string(60, 'x'), "", "the ZIP package: invalid Zip archive"},
        {"the rename fails", program, "fs.rename", "the installer cannot be put in place: disk full"},
        {"the installer does not start", program, "start_installer", "the installer cannot be started: access denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put_package(c.package);
        if (!c.failing_operation.empty()) {
            sim.fail(c.failing_operation, c.failing_operation == "fs.rename" ? "disk full" : "access denied");
        }
        const auto installed = install(InstallMode::Passive, unzip_update_installer, c.limit);
        if (!c.failing_operation.empty()) sim.heal(c.failing_operation);
        ASSERT_FALSE(installed);
        EXPECT_TRUE(installed.error().message.starts_with(c.error)) << installed.error().message;
        EXPECT_EQ(files_in_folder(), std::vector<std::string>{});
    }
    EXPECT_TRUE(sim.system.started_installers().empty());
}

TEST_F(InstallUpdatePackageTest, WithoutAZipReaderOrASystemRootTheInstallSaysWhatIsMissing) {
    put_package(testing::forge_zip({{.name = "a.exe", .content = program_package()}}));
    auto installed = install(InstallMode::Passive, {});
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "a ZIP package cannot be opened here");

    sim.processes.set_environment_variable(std::string(kSystemRootVariable), std::nullopt);
    put_package(msi_package());
    installed = install();
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message, "msiexec.exe cannot be found: SystemRoot is not set");
    EXPECT_EQ(files_in_folder(), std::vector<std::string>{});
}

// The page's install command on the simulated client, with an update that is downloaded already.
class InstallCommandTest : public testing::AppFixture {
protected:
    void SetUp() override {
        AppSetup setup = base_setup();
        setup.startup_windows = {testing::window_spec("main")};
        start(std::move(setup));
        auto version = parse_semver("3.0.10");
        ASSERT_TRUE(version);
        updater = std::make_shared<Updater>(UpdaterSettings{}, *version, UpdaterLimits{}, unzip_update_installer);
        ASSERT_TRUE(app->manage(updater));
        sim.processes.set_environment_variable(std::string(kSystemRootVariable), "C:\\Windows");
        std::filesystem::create_directories(updates());
    }
    void TearDown() override { app.reset(); }

    // A pending update whose package is in, as a finished download leaves it.
    std::uint64_t downloaded_update(const std::string& bytes) {
        UpdateDocument document;
        document.version_text = "3.1.0";
        auto update = std::make_shared<PendingUpdate>(updater, std::move(document), sim.files);
        std::filesystem::create_directories(updates());
        test::write_text(package, bytes);
        EXPECT_TRUE(update->begin_download(package));
        EXPECT_TRUE(update->end_download({}));
        return app->resources().add("main", update);
    }

    std::shared_ptr<SimPageCall> run_call(std::string_view command, const Json& args) {
        auto handle = sim.desktop.page_call("main", command, to_json_compact(args));
        for (;;) {
            sim.loop.run_until_idle();
            if (sim.workers.run_pending() == 0) break;
        }
        sim.loop.run_until_idle();
        return handle;
    }

    [[nodiscard]] std::filesystem::path updates() const { return app->app_data_dir().value() / "updates"; }

    std::shared_ptr<Updater> updater;
    std::filesystem::path package = sim.system.root() / "data" / testing::app_id() / "updates" / "update-1-5.part";
};

TEST_F(InstallCommandTest, OnWindowsTheInstallerRunsAndTheClientEnds) {
    sim.system.set_os_family(OsFamily::Windows);
    const std::uint64_t rid = downloaded_update(msi_package());
    auto installed = run_call("plugin:updater|install", {{"rid", rid}});
    ASSERT_TRUE(installed->settled());
    EXPECT_TRUE(installed->ok) << installed->error();
    EXPECT_TRUE(installed->value.is_null());
    const auto started = sim.system.started_installers();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].command.arguments,
              (std::vector<std::string>{"/i", utf8_from_path(updates() / "update-1-5.msi"), "/passive"}));
    EXPECT_EQ(sim.loop.exit_code(), 0);
    // The installer's file is its own now: closing the update (as the ending client does) leaves it.
    EXPECT_TRUE(app->resources().close(rid, "main"));
    EXPECT_TRUE(std::filesystem::exists(updates() / "update-1-5.msi"));
}

TEST_F(InstallCommandTest, ARefusedOrFailedInstallLeavesTheClientRunning) {
    sim.system.set_os_family(OsFamily::Windows);
    struct Case {
        const char* what;
        bool downloaded;
        std::string failing_operation;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"nothing downloaded", false, "", std::string(kUpdateNotDownloadedText)},
        {"the installer does not start", true, "start_installer",
         "无法安装更新: the installer cannot be started: access denied"},
        {"the package is no installer", true, "", "无法安装更新: the package is neither"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::uint64_t rid = 0;
        if (c.downloaded) {
            rid = downloaded_update(c.failing_operation.empty() ? "<html></html>" : program_package());
        } else {
            UpdateDocument document;
            rid = app->resources().add("main", std::make_shared<PendingUpdate>(updater, std::move(document), sim.files));
        }
        if (!c.failing_operation.empty()) sim.fail(c.failing_operation, "access denied");
        auto installed = run_call("plugin:updater|install", {{"rid", rid}});
        if (!c.failing_operation.empty()) sim.heal(c.failing_operation);
        EXPECT_TRUE(installed->error().starts_with(c.error)) << installed->error();
        EXPECT_FALSE(sim.loop.exit_code());
        EXPECT_TRUE(std::filesystem::is_empty(updates()));
        // The package went with the failure: the page downloads again.
        EXPECT_EQ(run_call("plugin:updater|install", {{"rid", rid}})->error(), kUpdateNotDownloadedText);
    }
    EXPECT_TRUE(sim.system.started_installers().empty());
}

TEST_F(InstallCommandTest, OnLinuxInstallAnswersThatThePackageManagerInstallsAndKeepsTheDownload) {
    sim.system.set_os_family(OsFamily::Linux);
    const std::uint64_t rid = downloaded_update(program_package());
    for (const char* command : {"plugin:updater|install", "plugin:updater|download_and_install"}) {
        EXPECT_EQ(run_call(command, {{"rid", rid}})->error(), kNoSelfInstallText) << command;
    }
    EXPECT_TRUE(std::filesystem::exists(package));
    EXPECT_TRUE(sim.system.started_installers().empty());
    EXPECT_FALSE(sim.loop.exit_code());
}

TEST(UpdaterDownloadFolder, TheFirstDownloadOfARunSweepsPartialDownloadsAndStartedInstallers) {
    PlatformSim sim;
    const std::filesystem::path folder = sim.system.root() / "updates";
    std::filesystem::create_directories(folder);
    for (const char* name : {"update-1-2.part", "update-1-2-installer.part", "update-1-3.exe", "update-1-4.msi",
                             "update-notes.txt", "setup.exe", "keep.msi"}) {
        test::write_text(folder / name, "x");
    }
    Updater updater(UpdaterSettings{}, parse_semver("3.0.10").value());
    ASSERT_TRUE(updater.prepare_download_folder(sim.files, folder));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) left.push_back(entry.path().filename().string());
    std::ranges::sort(left);
    EXPECT_EQ(left, (std::vector<std::string>{"keep.msi", "setup.exe", "update-notes.txt"}));
}

}  // namespace
}  // namespace wrenholm
