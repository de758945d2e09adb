#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/path_text.h"
#include "base/utf8.h"
#include "companions/download_files.h"
#include "companions/download_names.h"
#include "base/unique_folder.h"
#include "platform/sim/file_system_std.h"
#include "build_hosts.h"
#include "temp_dir.h"
#include "test_inputs.h"

namespace wrenholm {
namespace {

struct NameCase {
    const char* what;
    std::string url;
    std::optional<std::string> name;
};

TEST(DownloadFileName, TakesTheFragmentElseALastSegmentWithADot) {
    const std::vector<NameCase> cases = {
        {"percent-encoded fragment", ("blob:https://" + testing::app_host() + "/6f1c#%E6%8A%A5%E8%A1%A8.xlsx"), "报表.xlsx"},
        {"forbidden characters", "blob:https://h/1#a%2Fb%3Fc.csv", "a_b_c.csv"},
        {"all eleven", "blob:https://h/1#%22'*%2F:<>%3F%5C`|.txt", "___________.txt"},
        {"white space, then dots", "blob:https://h/1#%20..report.pdf..%20", "report.pdf"},
        {"inner white space stays", "blob:https://h/1#%20.%20x%20.%20", " x "},
        {"empty fragment wins over the path", "https://h/files/report.pdf#", "导出文件.csv"},
        {"dots only", "blob:https://h/1#...", "导出文件.csv"},
        {"path segments are not decoded", "https://h/files/a%20b.pdf?x=1.zip", "a%20b.pdf"},
        {"path ends with a slash", "https://h/files/", std::nullopt},
        {"no dot in the last segment", "https://h/files/report", std::nullopt},
        {"blob without fragment", "blob:https://h/6f1c-77", std::nullopt},
        {"control characters", "blob:https://h/1#a%09b%00c%7Fd%C2%85e.txt", "a_b_c_d_e.txt"},
        {"leading tab is white space", "blob:https://h/1#%09name.pdf", "name.pdf"},
        {"ill-formed UTF-8", "blob:https://h/1#%FF.txt", "\xEF\xBF\xBD.txt"},
        {"a placeholder is just text", "blob:https://h/1#__NAME__.csv", "__NAME__.csv"},
        {"not a URL", "not a url", std::nullopt},
    };
    for (const NameCase& c : cases) EXPECT_EQ(download_file_name(c.url), c.name) << c.what;
}

// As many copies of `piece` as fit `room` in the units this system counts.
std::string fitting(std::string_view piece, std::size_t room, std::size_t at_most = SIZE_MAX) {
    return repeat(piece, std::min(at_most, room / name_length(piece)));
}

TEST(SanitizeFileName, CutsNamesTooLongForTheSystemAtACharacterBoundaryKeepingTheExtension) {
    struct Case {
        const char* what;
        std::string input;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"ASCII", repeat("a", 300) + ".pdf", repeat("a", 251) + ".pdf"},
        {"three-byte characters", repeat("报", 300) + ".xlsx", fitting("报", 250) + ".xlsx"},
        {"a Chinese name short enough on some systems", repeat("报", 100) + ".xlsx", fitting("报", 250, 100) + ".xlsx"},
        {"four-byte characters", repeat("\xF0\x9F\x98\x80", 200) + ".png", fitting("\xF0\x9F\x98\x80", 251) + ".png"},
        {"no extension", repeat("报", 300), fitting("报", 255)},
        {"an extension too long to keep", "a." + repeat("b", 300), "a." + repeat("b", 253)},
        {"exactly at the limit", repeat("a", 251) + ".pdf", repeat("a", 251) + ".pdf"},
        {"a cut that uncovers a dot", repeat("a", 254) + ".." + repeat("b", 300), repeat("a", 254)},
    };
    for (const Case& c : cases) {
        const std::string out = sanitize_file_name(c.input);
        EXPECT_EQ(out, c.output) << c.what;
        EXPECT_LE(name_length(out), kMaxFileNameLength) << c.what;
        EXPECT_TRUE(is_valid_utf8(out)) << c.what;
    }
}

class UniquePathTest : public ::testing::Test {
protected:
    void touch(const std::string& name) const { std::ofstream(folder_ / path_from_utf8(name)) << "x"; }

    [[nodiscard]] std::filesystem::path destination(std::string_view url, std::string_view suggested = "") const {
        return unique_download_path(folder_, url, suggested, on_disk());
    }
    [[nodiscard]] std::string unique(std::string_view url, std::string_view suggested = "") const {
        return utf8_from_path(destination(url, suggested).filename());
    }
    [[nodiscard]] PathTaken on_disk() const {
        return [this](const std::filesystem::path& path) { return path_entry_exists(files_, path); };
    }
    // The names in the folder as the file system holds them.
    [[nodiscard]] std::vector<std::string> names_on_disk() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_)) {
            names.push_back(utf8_from_path(entry.path().filename()));
        }
        std::ranges::sort(names);
        return names;
    }

    mutable FileSystemStd files_;
    test::TempDir dir_;
    std::filesystem::path folder_ = dir_.path();
};

TEST_F(UniquePathTest, NumbersTheStemWhileAnEntryOfAnyKindHasTheName) {
    EXPECT_EQ(unique("blob:https://h/1#report.pdf"), "report.pdf");
    touch("report.pdf");
    touch("report (1).pdf");
    EXPECT_EQ(unique("blob:https://h/1#report.pdf"), "report (2).pdf");
    touch("README");
    EXPECT_EQ(unique("blob:https://h/1#README"), "README (1)");
    touch("a.tar.gz");
    EXPECT_EQ(unique("blob:https://h/1#a.tar.gz"), "a.tar (1).gz");
    std::filesystem::create_directory(folder_ / "data.csv");
    EXPECT_EQ(unique("blob:https://h/1#data.csv"), "data (1).csv");
    // A link that leads nowhere is taken too: the download must not be written through it. (Wine has
    // no links to make.)
    std::error_code link_error;
    std::filesystem::create_symlink(folder_ / "missing" / "target", folder_ / "link.txt", link_error);
    if (!link_error) {
        EXPECT_EQ(unique("blob:https://h/1#link.txt"), "link (1).txt");
    }
}

TEST_F(UniquePathTest, ANameWhoseEveryNumberReadsAsTakenStillGivesAnAnswer) {
    const auto always = [](const std::filesystem::path&) { return true; };
    EXPECT_EQ(unique_download_path(folder_, "blob:https://h/1#r.pdf", "", always).parent_path(), folder_);
}

TEST_F(UniquePathTest, FallsBackToTheSuggestedNameThenTheDefault) {
    EXPECT_EQ(unique("blob:https://h/6f1c", "Quarterly: plan.pdf"), "Quarterly_ plan.pdf");
    EXPECT_EQ(unique("https://h/files/", ""), "导出文件.csv");
    touch("导出文件.csv");
    EXPECT_EQ(unique("https://h/files/", ""), "导出文件 (1).csv");
    // A name from the URL wins over the suggestion.
    EXPECT_EQ(unique("https://h/x/y.txt", "z.txt"), "y.txt");
}

TEST_F(UniquePathTest, ANumberedLongNameStillFits) {
    const std::string name = fitting("报", kMaxFileNameLength - name_length(".xlsx")) + ".xlsx";
    touch(name);
    // A system whose whole paths are short (Windows without long paths) cannot hold the name in a
    // temporary folder at all.
    if (names_on_disk().empty()) GTEST_SKIP() << "this system cannot make a file of the longest name here";
    // Wine keeps a Windows name as UTF-8 on the host's file system and cuts it at the host's 255 bytes,
    // so two long Chinese names that differ only further on are one file there: every numbered name
    // reads as taken. A real Windows file system tells them apart.
    const std::string twin = name.substr(0, name.size() - std::string_view("报.xlsx").size()) + "表.xlsx";
    if (std::filesystem::exists(folder_ / path_from_utf8(twin))) {
        GTEST_SKIP() << "this file system cuts long names (Wine: at 255 UTF-8 bytes on the host), so long names that differ late are one file";
    }
    const std::filesystem::path next = destination("blob:https://h/1#" + name);
    const std::string next_name = utf8_from_path(next.filename());
    EXPECT_LE(name_length(next_name), kMaxFileNameLength);
    EXPECT_TRUE(next_name.ends_with(" (1).xlsx")) << next_name;
    EXPECT_TRUE(is_valid_utf8(next_name));
    std::ofstream(next) << "x";  // the file system takes it
    EXPECT_EQ(names_on_disk(), (std::vector<std::string>{next_name, name}));
}

TEST_F(UniquePathTest, AChineseNameIsTheNameOnDisk) {
    for (const char* url : {"https://h/files/", "blob:https://h/1#%E6%8A%A5%E8%A1%A8.xlsx"}) {
        std::ofstream(destination(url)) << "x";
    }
    EXPECT_EQ(names_on_disk(), (std::vector<std::string>{"导出文件.csv", "报表.xlsx"}));
}

TEST_F(UniquePathTest, ADestinationHandedOutIsTakenThoughNothingIsOnDisk) {
    std::vector<std::filesystem::path> handed_out;
    const auto taken = [&](const std::filesystem::path& path) {
        return on_disk()(path) || std::ranges::find(handed_out, path) != handed_out.end();
    };
    for (int i = 0; i < 3; ++i) handed_out.push_back(unique_download_path(folder_, "blob:https://h/1#r.pdf", "", taken));
    EXPECT_EQ(handed_out[0], folder_ / "r.pdf");
    EXPECT_EQ(handed_out[1], folder_ / "r (1).pdf");
    EXPECT_EQ(handed_out[2], folder_ / "r (2).pdf");
}

}  // namespace
}  // namespace wrenholm
