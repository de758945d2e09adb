// Runs the three page bridge scripts in Node with a fake transport (window.__WRENHOLM_IPC__) and
// checks what they post and how they settle. Skipped where Node is not installed.

#include <gtest/gtest.h>

#include "shell/node_runner.h"
#include "temp_dir.h"

#include <stdlib.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "context/bridge_scripts.h"

namespace wrenholm {
namespace {

constexpr std::string_view kBridgeHarness = R"js(
'use strict';
const fs = require('fs');
const vm = require('vm');
const scripts = process.argv.slice(2).map((file) => fs.readFileSync(file, 'utf8'));

let failures = 0;
function check(condition, what) {
  if (!condition) {
    failures += 1;
    console.log('FAIL: ' + what);
  }
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// A fresh page: its own global, the transport defined before the bridge scripts run.
function page(withTransport) {
  const context = vm.createContext({});
  vm.runInContext('globalThis.window = globalThis;', context);
  const posted = [];
  if (withTransport) {
    context.__WRENHOLM_IPC__ = { post: (text) => posted.push(JSON.parse(text)) };
  }
  for (const script of scripts) vm.runInContext(script, context);
  return { window: context, posted, last: () => posted[posted.length - 1] };
}

async function rejection(promise) {
  try {
    await promise;
    return '(resolved)';
  } catch (error) {
    return error;
  }
}

(async () => {
  const { window, posted, last } = page(true);
  const bridge = window.__WRENHOLM__;
  const ipc = window.__WRENHOLM_IPC__;
  check(bridge && bridge.core && typeof bridge.core.invoke === 'function', 'core.invoke exists');
  check(typeof ipc.settle === 'function', 'the core bridge adds settle to the transport');

  // Message shape, fresh positive ids, settling out of order, rejection with the plain text.
  const first = bridge.core.invoke('show_main');
  const m1 = last();
  check(same(Object.keys(m1), ['id', 'cmd', 'args']) && m1.cmd === 'show_main' && same(m1.args, {}),
        'message shape: ' + JSON.stringify(m1));
  check(Number.isInteger(m1.id) && m1.id > 0, 'positive integer id');
  const second = bridge.core.invoke('move_widget_by', { deltaX: 2, deltaY: -1 });
  const m2 = last();
  check(m2.id !== m1.id, 'each call gets a fresh id');
  check(same(m2.args, { deltaX: 2, deltaY: -1 }), 'arguments are posted as given');
  ipc.settle(m2.id, false, 'Command move_widget_by not allowed by ACL');
  ipc.settle(m1.id, true, { shown: true });
  check(same(await first, { shown: true }), 'settle(id, true, value) resolves with the value');
  check((await rejection(second)) === 'Command move_widget_by not allowed by ACL',
        'settle(id, false, text) rejects with the plain text');
  ipc.settle(m1.id, false, 'late');  // an id that is no longer pending is ignored
  ipc.settle(12345, true, null);

  // Process bridge.
  bridge.process.exit();
  check(last().cmd === 'plugin:process|exit' && same(last().args, { code: 0 }), 'exit() sends code 0');
  bridge.process.exit(3);
  check(same(last().args, { code: 3 }), 'exit(3) sends code 3');
  bridge.process.relaunch();
  check(last().cmd === 'plugin:process|restart' && same(last().args, {}), 'relaunch() calls restart');

  // Updater bridge.
  const none = bridge.updater.check();
  check(last().cmd === 'plugin:updater|check', 'check() calls plugin:updater|check');
  ipc.settle(last().id, true, null);
  check((await none) === null, 'no update resolves null');

  const found = bridge.updater.check({ timeout: 30000 });
  check(same(last().args, { timeout: 30000 }), 'check() passes its options');
  ipc.settle(last().id, true,
             { version: '3.0.11', currentVersion: '3.0.10', date: '2026-01-01', body: 'notes', rid: 7 });
  const update = await found;
  check(update && update.version === '3.0.11' && update.currentVersion === '3.0.10' && update.rid === 7 &&
        update.body === 'notes' && update.date === '2026-01-01', 'the update carries the reply fields');

  const before = posted.length;
  check((await rejection(update.install())) === 'Update.install called before Update.download',
        'install before download rejects with its text');
  check(posted.length === before, 'install before download posts nothing');

  const events = [];
  const downloading = update.download((event) => events.push(event.event));
  const channel = last().args.onEvent;
  check(last().cmd === 'plugin:updater|download' && same(last().args, { rid: 7, onEvent: channel }) &&
        typeof channel === 'number', 'download() sends the rid and its event channel');
  window.__wrenholmUpdaterEvent(channel, { event: 'Started', data: { contentLength: 10 } });
  window.__wrenholmUpdaterEvent(channel + 1, { event: 'Progress', data: { chunkLength: 99 } });
  window.__wrenholmUpdaterEvent(channel, { event: 'Progress', data: { chunkLength: 10 } });
  window.__wrenholmUpdaterEvent(channel, { event: 'Finished' });
  ipc.settle(last().id, true, null);
  await downloading;
  check(same(events, ['Started', 'Progress', 'Finished']), 'download reports the events of its channel: ' + events);
  window.__wrenholmUpdaterEvent(channel, { event: 'Finished' });
  check(events.length === 3, 'events after the download ended reach nobody');

  const installing = update.install();
  check(last().cmd === 'plugin:updater|install' && same(last().args, { rid: 7 }), 'install() after download');
  ipc.settle(last().id, true, null);
  await installing;

  const both = update.downloadAndInstall();
  check(last().cmd === 'plugin:updater|download_and_install', 'downloadAndInstall()');
  ipc.settle(last().id, true, null);
  await both;

  const closing = update.close();
  check(last().cmd === 'plugin:resources|close' && same(last().args, { rid: 7 }), 'close() releases the rid');
  ipc.settle(last().id, true, null);
  await closing;

  check(!Object.isFrozen(vm.runInContext('Object.prototype', window)), 'Object.prototype is not frozen');

  // Without a transport, calls reject with a Chinese text instead of hanging.
  const lonely = page(false);
  const text = await rejection(lonely.window.__WRENHOLM__.core.invoke('show_main'));
  check(typeof text === 'string' && /[\u4e00-\u9fff]/.test(text), 'missing transport rejects with Chinese text: ' + text);

  console.log(failures === 0 ? 'ok' : failures + ' failed');
  process.exitCode = failures === 0 ? 0 : 1;
})().catch((error) => {
  console.log('FAIL: ' + (error && error.stack ? error.stack : error));
  process.exitCode = 1;
});
)js";

using test::TempDir;

TEST(BridgeScripts, RunInNodeAgainstAFakeTransport) {
    if (!testing::node_available()) GTEST_SKIP() << "node is not installed";
    TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const auto scripts = bridge_scripts();
    const std::array<const char*, 3> names = {"core.js", "process.js", "updater.js"};
    std::string command = "node " + (dir.path() / "harness.js").string();
    test::write_text(dir.path() / "harness.js", std::string(kBridgeHarness));
    for (std::size_t i = 0; i < scripts.size(); ++i) {
        test::write_text(dir.path() / names[i], std::string(scripts[i]));
        command += " " + (dir.path() / names[i]).string();
    }
    command += " 2>&1";

    const testing::NodeRun run = testing::run_captured(command);
    EXPECT_EQ(run.exit_code, 0) << run.output;
    EXPECT_EQ(run.output, "ok\n");
}

TEST(BridgeScripts, ComeInOrderCoreProcessUpdater) {
    const auto scripts = bridge_scripts();
    EXPECT_NE(scripts[0].find("window.__WRENHOLM__ = "), std::string_view::npos);
    EXPECT_NE(scripts[1].find("plugin:process|exit"), std::string_view::npos);
    EXPECT_NE(scripts[2].find("plugin:updater|check"), std::string_view::npos);
}

}  // namespace
}  // namespace wrenholm
