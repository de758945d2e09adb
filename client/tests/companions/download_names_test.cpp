#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>


#include "base/utf8.h"
#include "companions/download_files.h"
#include "companions/download_names.h"
#include "base/unique_folder.h"
#include "platform/sim/file_system_std.h"
#include "build_hosts.h"

namespace wrenholm {
namespace {

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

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

TEST(SanitizeFileName, CutsLongNamesAtACharacterBoundaryKeepingTheExtension) {
    struct Case {
        const char* what;
        std::string input;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"ASCII", repeat("a", 300) + ".pdf", repeat("a", 251) + ".pdf"},
        {"three-byte characters", repeat("报", 100) + ".xlsx", repeat("报", 83) + ".xlsx"},
        {"no extension", repeat("报", 100), repeat("报", 85)},
        {"an extension too long to keep", "a." + repeat("b", 300), "a." + repeat("b", 253)},
        {"exactly 255 bytes", repeat("a", 251) + ".pdf", repeat("a", 251) + ".pdf"},
        {"a cut that uncovers a dot", repeat("a", 254) + ".." + repeat("b", 300), repeat("a", 254)},
    };
    for (const Case& c : cases) {
        const std::string out = sanitize_file_name(c.input);
        EXPECT_EQ(out, c.output) << c.what;
        EXPECT_LE(out.size(), kMaxFileNameBytes) << c.what;
        EXPECT_TRUE(is_valid_utf8(out)) << c.what;
    }
}

class UniquePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto made = create_unique_folder(std::filesystem::temp_directory_path(), "wrenholm-names-");
        ASSERT_TRUE(made) << made.error().message;
        folder_ = *made;
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    void touch(const std::string& name) const { std::ofstream(folder_ / name) << "x"; }

    [[nodiscard]] std::string unique(std::string_view url, std::string_view suggested = "") const {
        return unique_download_path(folder_, url, suggested, on_disk()).filename().string();
    }
    [[nodiscard]] PathTaken on_disk() const {
        return [this](const std::filesystem::path& path) { return path_entry_exists(files_, path); };
    }

    mutable FileSystemStd files_;
    std::filesystem::path folder_;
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
    // A link that leads nowhere is taken too: the download must not be written through it.
    std::filesystem::create_symlink(folder_ / "missing" / "target", folder_ / "link.txt");
    EXPECT_EQ(unique("blob:https://h/1#link.txt"), "link (1).txt");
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
    const std::string name = repeat("报", 83) + ".xlsx";
    touch(name);
    const std::string next = unique("blob:https://h/1#" + name);
    EXPECT_LE(next.size(), kMaxFileNameBytes);
    EXPECT_TRUE(next.ends_with(" (1).xlsx")) << next;
    EXPECT_TRUE(is_valid_utf8(next));
}

TEST_F(UniquePathTest, ADestinationHandedOutIsTakenThoughNothingIsOnDisk) {
    std::vector<std::filesystem::path> handed_out;
    const auto taken = [&](const std::filesystem::path& path) {
        return on_disk()(path) || std::ranges::find(handed_out, path) != handed_out.end();
    };
    for (int i = 0; i < 3; ++i) handed_out.push_back(unique_download_path(folder_, "blob:https://h/1#r.pdf", "", taken));
    EXPECT_EQ(handed_out[0].filename(), "r.pdf");
    EXPECT_EQ(handed_out[1].filename(), "r (1).pdf");
    EXPECT_EQ(handed_out[2].filename(), "r (2).pdf");
}

}  // namespace
}  // namespace wrenholm
