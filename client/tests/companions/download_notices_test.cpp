#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.h"
#include "base/path_text.h"
#include "companions/download_notices.h"
#include "shell/node_runner.h"

namespace wrenholm {
namespace {

// Just enough of a document for the notice scripts: elements in a tree, look-up by id, animation
// frames and timers that the check runs by hand. The checks print one JSON line of what they saw.
constexpr std::string_view kFakeDocument = R"JS(
function makeElement(tag) {
  return {
    tagName: tag, id: "", style: {cssText: "", opacity: ""}, textContent: "", children: [], parent: null,
    appendChild(child) { child.parent = this; this.children.push(child); return child; },
    remove() { if (this.parent) { this.parent.children = this.parent.children.filter(c => c !== this); this.parent = null; } },
  };
}
const root = makeElement("html");
const head = root.appendChild(makeElement("head"));
const body = root.appendChild(makeElement("body"));
function find(element, id) {
  if (element.id === id) return element;
  for (const child of element.children) { const hit = find(child, id); if (hit) return hit; }
  return null;
}
globalThis.document = {documentElement: root, head, body,
  createElement: makeElement, getElementById: id => find(root, id)};
const frames = [];
const timers = [];
globalThis.requestAnimationFrame = f => frames.push(f);
globalThis.setTimeout = (f, ms) => timers.push({f, ms});
function runFrames() { while (frames.length) frames.shift()(); }
function runTimer() { const t = timers.shift(); t.f(); return t.ms; }
function box() { return document.getElementById("__kwtDlBox__"); }
function describe(element) {
  return element && {id: element.id, css: element.style.cssText, opacity: element.style.opacity,
    texts: element.children.map(c => c.textContent), text: element.textContent};
}
)JS";

std::string run_checks(const std::string& program) {
    const auto run = testing::run_node({{"check.js", std::string(kFakeDocument) + program}});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

class NodeScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    }
};
class DownloadScriptsTest : public NodeScriptTest, public ::testing::WithParamInterface<std::string> {};

// Names that would break a script that pastes them in: quotes, a closing script tag, the old
// placeholders, line separators, backslashes, template syntax.
const std::vector<std::string> kHostileNames = {
    "报表.xlsx",
    R"(a"b'c.csv)",
    "</script><script>throw 1</script>",
    "__NAME__ __MSG__ __BG__ __MS__",
    "line\xE2\x80\xA8sep\xE2\x80\xA9x",
    R"(back\slash\")",
    "${globalThis.x=1}`));throw 2;//",
};

TEST_P(DownloadScriptsTest, ThePillAndTheToastCarryTheNameAsText) {
    const std::string& name = GetParam();
    const std::string program =
        download_spinner_script(name) + "\n" + download_spinner_script(name) + "\n" +
        "const afterPill = {boxes: body.children.length, style: head.children.map(c => c.textContent),"
        " box: box() && {css: box().style.cssText, pills: box().children.map(describe)}};\n" +
        download_result_script(name, true, std::string(kDownloadSavedPrefix) + name) + "\n" +
        "runFrames();\n"
        "const toast = describe(box().children[0]);\n"
        "const first = runTimer(); const fading = box().children[0].style.opacity;\n"
        "const second = runTimer();\n"
        "console.log(JSON.stringify({afterPill, toast, first, fading, second, left: box().children.length,"
        " x: globalThis.x === undefined}));\n";
    const auto seen = parse_json_strict(run_checks(program));
    ASSERT_TRUE(seen) << seen.error().message;
    const Json& s = *seen;
    EXPECT_EQ(s["afterPill"]["boxes"], 1);
    EXPECT_EQ(s["afterPill"]["style"], Json::array({"@keyframes kwtSpin{to{transform:rotate(360deg)}}"}));
    EXPECT_EQ(s["afterPill"]["box"]["css"],
              "position:fixed;bottom:24px;left:50%;transform:translateX(-50%);z-index:2147483647;display:flex;"
              "flex-direction:column;gap:8px;align-items:center;pointer-events:none;font-family:system-ui,sans-serif;");
    ASSERT_EQ(s["afterPill"]["box"]["pills"].size(), 1u);  // one pill per display name
    const Json& pill = s["afterPill"]["box"]["pills"][0];
    EXPECT_EQ(pill["id"], "__kwtDl__" + name);
    EXPECT_EQ(pill["texts"], Json::array({"", "正在下载 " + name + "…"}));
    EXPECT_EQ(pill["css"],
              "display:flex;align-items:center;gap:10px;background:#1f2937;color:#fff;padding:10px 18px;"
              "border-radius:999px;font-size:14px;box-shadow:0 4px 16px rgba(0,0,0,.25);");

    EXPECT_EQ(s["toast"]["text"], "已保存到下载目录：" + name);
    EXPECT_EQ(s["toast"]["opacity"], "1");
    EXPECT_EQ(s["toast"]["css"],
              "display:flex;align-items:center;gap:10px;background:#16a34a;color:#fff;padding:10px 18px;"
              "border-radius:999px;font-size:14px;box-shadow:0 4px 16px rgba(0,0,0,.25);opacity:0;"
              "transition:opacity .25s;");
    EXPECT_EQ(s["first"], 5000);
    EXPECT_EQ(s["fading"], "0");
    EXPECT_EQ(s["second"], 300);
    EXPECT_EQ(s["left"], 0);
    EXPECT_EQ(s["x"], true);
}

INSTANTIATE_TEST_SUITE_P(HostileNames, DownloadScriptsTest, ::testing::ValuesIn(kHostileNames));

TEST_F(NodeScriptTest, AFailureIsRedForFourSecondsAndAReplacedPageShowsNoToast) {
    const std::string program = download_spinner_script("a.csv") + "\n" +
                                download_result_script("a.csv", false, kDownloadFailedText) +
                                "\nconst toast = describe(box().children[0]); const ms = runTimer(); const before = timers.length;\n"
                                "body.children = [];\n" +
                                download_result_script("b.csv", true, "x") +
                                "\nconsole.log(JSON.stringify({toast, ms, added: timers.length - before}));\n";
    const auto seen = parse_json_strict(run_checks(program));
    ASSERT_TRUE(seen) << seen.error().message;
    EXPECT_EQ((*seen)["toast"]["text"], "下载失败，请重试");
    EXPECT_NE((*seen)["toast"]["css"].get<std::string>().find("background:#dc2626;"), std::string::npos);
    EXPECT_EQ((*seen)["ms"], 4000);
    EXPECT_EQ((*seen)["added"], 0);
}

TEST(DownloadResultMessage, NamesTheSavedFileElseTheUrlsName) {
    EXPECT_EQ(download_result_message("blob:https://h/1#x.pdf", path_from_utf8("/d/x (1).pdf"), true),
              "已保存到下载目录：x (1).pdf");
    EXPECT_EQ(download_result_message("blob:https://h/1#x.pdf", path_from_utf8("/d/导出文件 (1).csv"), true),
              "已保存到下载目录：导出文件 (1).csv");
    EXPECT_EQ(download_result_message("blob:https://h/1#x.pdf", std::nullopt, true), "已保存到下载目录：x.pdf");
    EXPECT_EQ(download_result_message("blob:https://h/1", std::nullopt, true), "已保存到下载目录：文件");
    EXPECT_EQ(download_result_message("blob:https://h/1#x.pdf", path_from_utf8("/d/x.pdf"), false),
              "下载失败，请重试");
}

}  // namespace
}  // namespace wrenholm
