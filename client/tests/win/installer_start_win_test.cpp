/*
 * Checks that SystemWin::start_installer and install_update_package start a program in the given
 * folder with its arguments unchanged. Each program that runs is a copy of a recording executable,
 * which leaves a file named after itself plus ".record": its working directory on the first line,
 * then one argument per line. wait_for_record polls for that file and splits it back into a
 * StartRecord. SystemRootOverride answers only the system-root lookup with a temporary folder, so
 * the MSI case runs the msiexec.exe copied under that folder.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "bounded_wait.h"
#include "framework/updater/update_install.h"
#include "platform/win/file_system_win.h"
#include "platform/win/process_launcher_win.h"
#include "platform/win/system_win.h"
#include "win/win_temp_dir.h"
#include "win/win_test_support.h"

namespace wrenholm {
namespace {

// Tests copy this executable to the path they need, and its record then appears beside the copy.
std::filesystem::path installer_standin() { return test::program_dir() / L"wrenholm_win_installer_standin.exe"; }

// How the stand-in at `program` was started: its working directory, then its arguments.
struct StartRecord {
    std::string working_dir;
    std::vector<std::string> arguments;
};

// Gives nullopt if the poll's bound passes first. Otherwise, for content "C:\d\n/P\n\n" the result
// is working_dir "C:\d" and arguments {"/P", ""}. An empty argument survives as an empty line, and
// the final newline adds no extra element.
std::optional<StartRecord> wait_for_record(const std::filesystem::path& program) {
    const std::filesystem::path file = program.wstring() + L".record";
    // The stand-in renames the record into place; Wine may still hold the name for that rename when it
    // appears, so the record counts once it can be read.
    std::string content;
    const bool read = bounded::poll_until([&] {
        std::ifstream in(file, std::ios::binary);
        if (!in) return false;
        content.assign(std::istreambuf_iterator<char>(in), {});
        // An empty or unfinished read has no final newline, so the poll goes on.
        return content.ends_with('\n');
    });
    if (!read) return std::nullopt;
    std::stringstream lines(content);
    StartRecord record;
    std::getline(lines, record.working_dir);
    for (std::string line; std::getline(lines, line);) record.arguments.push_back(line);
    return record;
}

// The temporary stream closes at the end of this statement, so the bytes are on disk before the
// caller goes on.
void write_bytes(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary) << bytes;
}

// The process's own environment, but the Windows folder where a test put its stand-in msiexec.exe.
class SystemRootOverride final : public ProcessLauncher {
public:
    explicit SystemRootOverride(std::string root) : root_(std::move(root)) {}
    Result<std::unique_ptr<ChildProcess>> start(const ProcessCommand& command) override { return real_.start(command); }
    [[nodiscard]] std::optional<std::string> environment_variable(std::string_view name) const override {
        // Only this variable is replaced. Every other name and every start go to the real
        // launcher.
        if (name == kSystemRootVariable) return root_;
        return real_.environment_variable(name);
    }

private:
    std::string root_;
    ProcessLauncherWin real_;
};

TEST(InstallerStartWin, StartsTheProgramDetachedInTheGivenFolderWithItsArgumentsIntact) {
    test::WinTempDir dir;
    const std::filesystem::path folder = dir / L"安装 程序";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / L"萤石课苑 setup.exe";
    std::filesystem::copy_file(installer_standin(), program);
    // The folder and file names hold non-ASCII text and spaces. The arguments hold a trailing
    // backslash, an embedded quote and an empty string, and each must come back byte for byte.
    const std::vector<std::string> arguments = {"/P", "/R", "C:\\带 空格\\", "a\"b", ""};

    SystemWin system;
    ASSERT_EQ(system.os_family(), OsFamily::Windows);
    const auto started = system.start_installer({utf8_from_path(program), arguments}, folder);
    ASSERT_TRUE(started) << started.error().message;
    const auto record = wait_for_record(program);
    ASSERT_TRUE(record) << "the stand-in installer left no record";
    EXPECT_EQ(path_from_utf8(record->working_dir), folder);
    EXPECT_EQ(record->arguments, arguments);

    // A missing absolute path fails with a message that starts "cannot start ". A bare file name
    // on the next line is refused as well.
    const auto missing = system.start_installer({utf8_from_path(folder / L"missing.exe"), {}}, folder);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("cannot start ")) << missing.error().message;
    EXPECT_FALSE(system.start_installer({"setup.exe", {}}, folder));
}

// The whole install of a verified package on the Windows adapters: the package becomes the installer
// beside it and runs with the passive switches, msiexec from the Windows folder for an MSI package.
TEST(InstallerStartWin, AVerifiedPackageRunsAsTheInstallerItIs) {
    test::WinTempDir dir;
    const std::filesystem::path updates = dir / L"应用数据" / L"updates";
    const std::filesystem::path windows = dir / L"Windows";
    std::filesystem::create_directories(updates);
    std::filesystem::create_directories(windows / L"System32");
    const std::filesystem::path msiexec = windows / L"System32" / L"msiexec.exe";
    std::filesystem::copy_file(installer_standin(), msiexec);

    SystemWin system;
    FileSystemWin files;
    SystemRootOverride environment(utf8_from_path(windows));
    // The size limit is 256 * 1024 * 1024 = 268435456 bytes.
    const UpdateInstallContext context{.system = system,
                                       .files = files,
                                       .environment = environment,
                                       .mode = InstallMode::Passive,
                                       .unzip = {},
                                       .size_limit = 256ULL * 1024 * 1024};

    // The ".part" package is renamed to ".exe" beside it before it runs, and the ".part" name no
    // longer exists afterwards.
    const std::filesystem::path program_package = updates / L"update-1-2.part";
    std::filesystem::copy_file(installer_standin(), program_package);
    ASSERT_TRUE(install_update_package(context, program_package));
    const std::filesystem::path program = updates / L"update-1-2.exe";
    EXPECT_FALSE(std::filesystem::exists(program_package));
    auto record = wait_for_record(program);
    ASSERT_TRUE(record) << "the installer program left no record";
    EXPECT_EQ(path_from_utf8(record->working_dir), updates);
    EXPECT_EQ(record->arguments, (std::vector<std::string>{"/P", "/R"}));

    const std::filesystem::path msi_package = updates / L"update-1-3.part";
    // Eight fixed leading bytes followed by 512 zero bytes. install_update_package treats this
    // content as an MSI package: it renames it to ".msi" and passes it to msiexec with "/i" and
    // "/passive".
    write_bytes(msi_package, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(512, '\0'));
    ASSERT_TRUE(install_update_package(context, msi_package));
    // The record lies beside the msiexec copy under the overridden Windows folder, and its working
    // directory is still the updates folder.
    record = wait_for_record(msiexec);
    ASSERT_TRUE(record) << "msiexec left no record";
    EXPECT_EQ(path_from_utf8(record->working_dir), updates);
    EXPECT_EQ(record->arguments,
              (std::vector<std::string>{"/i", utf8_from_path(updates / L"update-1-3.msi"), "/passive"}));
}

}  // namespace
}  // namespace wrenholm
