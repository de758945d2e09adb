// Runs the release-source generator as the build does, on a small front-end folder of its own.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace wrenholm {
namespace {

namespace fs = std::filesystem;

struct ToolRun {
    int exit_code = -1;
    std::string output;
};

// Members are public: the table of cases below changes the folder through the fixture.
class ReleaseSourceGen : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(tool_)) << tool_ << " is built with the client (target release_source_gen)";
        // Builds a folder of its own per test from the process id and the test's name, and removes
        // any leftover first, so a rerun or a repeated SetUp() starts from the same three files:
        // a.txt, B.txt and b/c.txt.
        dir_ = fs::temp_directory_path() / ("release-source-test-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "b");
        put("a.txt", "alpha");
        put("B.txt", "capital");
        put("b/c.txt", "gamma");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // An ofstream opened for output alone truncates, so put() replaces a file's whole content.
    void put(const std::string& relative, const std::string& text) {
        std::ofstream(dir_ / relative, std::ios::binary) << text;
    }
    std::string record_text() {
        std::ifstream in(dir_ / "release-source.json", std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // Single quotes keep the paths whole for the shell, and 2>&1 joins the tool's error stream to
    // the captured output so that tests can search its messages.
    ToolRun run_tool(const std::string& mode, const std::string& version = "1.2.3") {
        const std::string command =
            "'" + tool_.string() + "' " + mode + " '" + dir_.string() + "' --version " + version + " 2>&1";
        ToolRun result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (pipe == nullptr) return result;
        std::array<char, 512> buffer{};
        while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), pipe) != nullptr) result.output += buffer.data();
        const int status = ::pclose(pipe);
        // A run killed by a signal counts as -1, like a failed popen, so it never matches the
        // expected 0 or 1.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    // The tool is looked for in the build folder's tools directory; SetUp fails early if it has
    // not been built.
    const fs::path tool_ = fs::path(WRENHOLM_BINARY_DIR) / "tools" / "release_source_gen";
    fs::path dir_;
};

// Byte order puts "B.txt" (0x42) before "a.txt" (0x61), and "b/c.txt" after both;
// release-source.json, though written into the folder, is not among the three listed files.
TEST_F(ReleaseSourceGen, WritesEveryOtherFileSortedInByteOrderWithItsDigest) {
    ASSERT_EQ(run_tool("--write").exit_code, 0);
    const auto record = nlohmann::ordered_json::parse(record_text());
    EXPECT_EQ(record["version"], "1.2.3");
    EXPECT_EQ(record["edition"], "online");
    EXPECT_EQ(record["sourceCommit"].get<std::string>().size(), 40u);
    EXPECT_TRUE(record["generatedAt"].get<std::string>().ends_with("Z"));
    ASSERT_EQ(record["files"].size(), 3u);
    EXPECT_EQ(record["files"][0]["file"], "B.txt");
    EXPECT_EQ(record["files"][1]["file"], "a.txt");
    EXPECT_EQ(record["files"][2]["file"], "b/c.txt");
    // SHA-256 of "alpha".
    EXPECT_EQ(record["files"][1]["sha256"], "8ed3f6ad685b959ead7022518e1af76cd816f8e8ec7ccdda1ed4018e8f2223f8");
    // A check straight after a write must pass, so writing and checking read the folder the same
    // way.
    EXPECT_EQ(run_tool("--check").exit_code, 0);
}

TEST_F(ReleaseSourceGen, CheckNamesTheFirstDifference) {
    struct Case {
        const char* name;
        std::function<void(ReleaseSourceGen&)> change;
        std::string version;
        const char* expected;
    };
    // Each case alters a freshly written record's folder in one way and names the message text
    // that --check must print.
    const Case cases[] = {
        {"changed content", [](ReleaseSourceGen& t) { t.put("b/c.txt", "delta"); }, "1.2.3", "b/c.txt has changed"},
        {"added file", [](ReleaseSourceGen& t) { t.put("b/d.txt", "new"); }, "1.2.3", "b/d.txt is in the folder but not listed"},
        {"removed file", [](ReleaseSourceGen& t) { fs::remove(t.dir_ / "a.txt"); }, "1.2.3", "a.txt is listed but not in the folder"},
        {"new version", [](ReleaseSourceGen&) {}, "1.2.4", "\"version\" is \"1.2.3\", expected \"1.2.4\""},
        {"manifest names an embedded file",
         [](ReleaseSourceGen& t) {
             // A manifest entry naming a path that is also a file of the folder is itself a
             // difference the check reports.
             t.put("client-resource-manifest.json", R"({"version":1,"files":{"/a.txt":{"sha256":"00","size":1}}})");
         },
         "1.2.3", "lists /a.txt, which is a file of the folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp is called again so each case starts from the three original files, not from the
        // previous case's changes.
        SetUp();
        ASSERT_EQ(run_tool("--write").exit_code, 0);
        c.change(*this);
        const ToolRun check = run_tool("--check", c.version);
        EXPECT_EQ(check.exit_code, 1);
        EXPECT_NE(check.output.find(c.expected), std::string::npos) << check.output;
    }
}

// Only generatedAt is changed, and the record is saved back with two-space indents and a final
// newline.
TEST_F(ReleaseSourceGen, GenerationTimeIsNotCompared) {
    ASSERT_EQ(run_tool("--write").exit_code, 0);
    auto record = nlohmann::ordered_json::parse(record_text());
    record["generatedAt"] = "2000-01-01T00:00:00.000Z";
    put("release-source.json", record.dump(2) + "\n");
    EXPECT_EQ(run_tool("--check").exit_code, 0);
    // A record that is current is left as it is, so the time does not churn.
    const std::string before = record_text();
    EXPECT_EQ(run_tool("--write").exit_code, 0);
    EXPECT_EQ(record_text(), before);
}

// Before any write there is no record, so the check fails; a cut-off JSON text must also fail,
// naming invalid JSON.
TEST_F(ReleaseSourceGen, MissingOrBrokenRecordFailsTheCheck) {
    EXPECT_EQ(run_tool("--check").exit_code, 1);
    put("release-source.json", "{\"version\": ");
    const ToolRun broken = run_tool("--check");
    EXPECT_EQ(broken.exit_code, 1);
    EXPECT_NE(broken.output.find("not valid JSON"), std::string::npos) << broken.output;
}

}  // namespace
}  // namespace wrenholm
