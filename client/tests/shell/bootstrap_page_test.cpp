// The shipped bootstrap page ("frontend-online/desktop-bootstrap.html" with "client-lines.js") run in
// Node against a small stand-in for its document and for the page bridge, with the host script the
// client serves made for hosts other than the defaults. Skipped where Node is not installed; the real
// program runs the same page under Xvfb in the program tests.

#include <gtest/gtest.h>

#include "shell/node_runner.h"
#include "temp_dir.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "shell/access_lines.h"

namespace wrenholm {
namespace {

// Node script given the page, host script and lines script paths. It checks the page's script
// order and that the page names no hosts. load() parses the options and hidden/disabled attributes
// from the HTML into fake elements and runs both scripts in a vm context whose window is its
// global. Its invoke records each call and turns an answer's value or throw into a resolved or
// rejected promise. settle waits one timer turn. The scenarios cover labels with and without
// hosts, the main window entering the stored line, the chooser waiting for a click, and failures
// showing the report text with the button re-enabled. The script prints "ok" and exits 0 only with
// no failures.
constexpr std::string_view kBootstrapHarness = R"js(
'use strict';
const fs = require('fs');
const vm = require('vm');
const [htmlFile, hostsFile, linesFile] = process.argv.slice(2);
const html = fs.readFileSync(htmlFile, 'utf8');
const hostsScript = fs.readFileSync(hostsFile, 'utf8');
const linesScript = fs.readFileSync(linesFile, 'utf8');

let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.log('FAIL: ' + what);
  }
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// The page loads the host script first, then its own.
const sources = [...html.matchAll(/<script src="([^"]+)"><\/script>/g)].map((m) => m[1]);
check(same(sources, ['/client-line-hosts.js', '/client-lines.js']), 'script order ' + JSON.stringify(sources));
check(!/quorvane|\.example/.test(html), 'the page names no host itself');

// One load of the page. answers: {get_client_line, select_client_line, cancel_client_line}, each a
// function of the arguments returning the value or throwing the rejection.
function load({ search = '', withHosts = true, answers = {} } = {}) {
  const options = [...html.matchAll(/<option value="([^"]+)"( selected)?>([^<]*)<\/option>/g)].map((m) => ({
    value: m[1], textContent: m[3], selected: Boolean(m[2]),
  }));
  const element = (extra) => Object.assign({
    hidden: false, disabled: false, textContent: '', listeners: {},
    addEventListener(type, listener) { this.listeners[type] = listener; },
  }, extra);
  const list = element({ options });
  Object.defineProperty(list, 'value', {
    get() { const o = options.find((x) => x.selected); return o ? o.value : ''; },
    set(v) { options.forEach((o) => { o.selected = o.value === v; }); },
  });
  const elements = {
    line: list,
    warning: element({ hidden: /id="warning" hidden/.test(html) }),
    enter: element({ disabled: /id="enter" disabled/.test(html), textContent: '进入萤石课苑' }),
    cancel: element({ hidden: /id="cancel" hidden/.test(html), textContent: '取消' }),
    status: element({}),
  };
  const calls = [];
  const invoke = (name, args) => {
    calls.push([name, args]);
    const answer = answers[name];
    return new Promise((resolve, reject) => {
      try { resolve(answer ? answer(args) : null); } catch (error) { reject(error); }
    });
  };
  const context = vm.createContext({
    URLSearchParams, setTimeout,
    location: { search },
    document: { getElementById: (id) => elements[id] },
  });
  vm.runInContext('globalThis.window = globalThis;', context);
  context.__WRENHOLM__ = { core: { invoke } };
  if (withHosts) vm.runInContext(hostsScript, context);
  vm.runInContext(linesScript, context);
  return { ...elements, calls, options };
}

const report = (text) => '未能打开线路：' + text + '。可重新选择后重试。';

(async () => {
  // Labels carry the hosts the client gives; without the script the page still works, unlabelled.
  {
    const page = load({ answers: { get_client_line: () => 'edgeone' } });
    check(same(page.options.map((o) => o.textContent), ['线路一 · lines-one.example.net', '线路二 · lines-two.example.net']),
      'labels ' + JSON.stringify(page.options.map((o) => o.textContent)));
    const plain = load({ withHosts: false, answers: { get_client_line: () => 'edgeone' } });
    check(same(plain.options.map((o) => o.textContent), ['线路一', '线路二']), 'labels without hosts');
  }

  // The main window: the stored line is entered at once, and nothing of the chooser shows.
  for (const [stored, entered] of [['cloudflare', 'cloudflare'], ['edgeone', 'edgeone'], ['CLOUDFLARE', 'edgeone']]) {
    const page = load({ answers: { get_client_line: () => stored } });
    check(page.enter.disabled, 'enter starts disabled');
    await settle();
    check(same(page.calls, [['get_client_line', {}], ['select_client_line', { line: entered }]]),
      'main window with ' + stored + ': ' + JSON.stringify(page.calls));
    check(page.warning.hidden && page.cancel.hidden, 'main window hides the chooser');
    check(page.enter.textContent === '进入萤石课苑', 'main window button text');
    check(!page.enter.disabled, 'main window button enabled after');
    check(page.status.textContent === '正在打开所选线路…', 'main window status ' + page.status.textContent);
  }

  // "?choose=1": the stored line is preselected, nothing is entered until the user chooses.
  {
    const page = load({ search: '?choose=1', answers: { get_client_line: () => 'cloudflare' } });
    await settle();
    check(same(page.calls, [['get_client_line', {}]]), 'chooser calls ' + JSON.stringify(page.calls));
    check(page.options[0].selected && !page.options[1].selected, 'stored line preselected');
    check(!page.warning.hidden && !page.cancel.hidden, 'chooser shows warning and cancel');
    check(page.enter.textContent === '已同步，切换线路', 'chooser button text');
    check(!page.enter.disabled, 'chooser button enabled');

    // A choice: the button is disabled while the call runs, then the line is stored by the client.
    page.options[1].selected = true;
    page.options[0].selected = false;
    page.enter.listeners.click();
    check(page.enter.disabled && page.status.textContent === '正在打开所选线路…', 'busy while choosing');
    await settle();
    check(same(page.calls[1], ['select_client_line', { line: 'edgeone' }]), 'choice ' + JSON.stringify(page.calls[1]));
    check(!page.enter.disabled, 'enabled after the choice');

    page.cancel.listeners.click();
    await settle();
    check(same(page.calls[2], ['cancel_client_line', {}]), 'cancel ' + JSON.stringify(page.calls[2]));
  }

  // Failures show the report text and leave the button enabled for a retry.
  {
    const page = load({
      search: '?choose=1',
      answers: {
        get_client_line: () => 'edgeone',
        select_client_line: () => { throw '不支持的线路'; },
        cancel_client_line: () => { throw new Error('当前不是线路选择窗口'); },
      },
    });
    await settle();
    page.enter.listeners.click();
    await settle();
    check(page.status.textContent === report('不支持的线路'), 'select failure ' + page.status.textContent);
    check(!page.enter.disabled, 'enabled after a failure');
    page.cancel.listeners.click();
    await settle();
    check(page.status.textContent === report('当前不是线路选择窗口'), 'cancel failure ' + page.status.textContent);

    const unread = load({ answers: { get_client_line: () => { throw '只允许本地线路选择窗口执行此操作'; } } });
    await settle();
    check(same(unread.calls.map((c) => c[0]), ['get_client_line']), 'nothing entered after a failed read');
    check(unread.status.textContent === report('只允许本地线路选择窗口执行此操作'), 'read failure');
    check(!unread.enter.disabled, 'enabled after a failed read');

    const refused = load({ answers: { get_client_line: () => 'edgeone', select_client_line: () => { throw '主窗口不存在'; } } });
    await settle();
    check(refused.status.textContent === report('主窗口不存在'), 'main window failure ' + refused.status.textContent);
    check(!refused.enter.disabled && refused.enter.textContent === '进入萤石课苑', 'main window retry button');
  }

  console.log(failures === 0 ? 'ok' : failures + ' failures');
  process.exit(failures === 0 ? 0 : 1);
})();
)js";

using test::TempDir;

// Writes the harness and a host script for two test hosts into a temporary folder, then runs Node
// on the page and lines script from the source tree.
TEST(BootstrapPage, ShippedPageRunsAgainstTheBridgeWithTheHostsItIsGiven) {
    // Skipped rather than failed where Node is missing.
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const std::filesystem::path frontend = std::filesystem::path(WRENHOLM_SOURCE_DIR) / "frontend-online";
    test::write_text(dir.path() / "harness.js", std::string(kBootstrapHarness));
    // The first host is the cloudflare line's and the second the edgeone line's, as the harness's
    // label check expects.
    test::write_text(dir.path() / "client-line-hosts.js", line_hosts_script("lines-one.example.net", "lines-two.example.net"));
    // 2>&1 folds Node's errors into the captured output, so a script error shows in the failure
    // message.
    const std::string command = "node " + (dir.path() / "harness.js").string() + " " +
                                (frontend / "desktop-bootstrap.html").string() + " " +
                                (dir.path() / "client-line-hosts.js").string() + " " +
                                (frontend / "client-lines.js").string() + " 2>&1";
    const testing::NodeRun run = testing::run_captured(command);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    // Exact output, so any FAIL line or stray message fails the test, even with exit code 0.
    EXPECT_EQ(run.output, "ok\n");
}

TEST(BootstrapPage, TheHostScriptCarriesBothLinesHostsAsJson) {
    EXPECT_EQ(line_hosts_script("a.example.org", "b\"</script>"),
              "window.__WRENHOLM_LINE_HOSTS__ = Object.freeze({\"cloudflare\": \"a.example.org\", \"edgeone\": "
              "\"b\\\"\\u003c/script>\"});\n");
}

}  // namespace
}  // namespace wrenholm
