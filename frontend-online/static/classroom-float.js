// The classroom-tools float (window "classroom-tools"). The main page owns the tools; this page
// reads its latest snapshot through the client (`classroom_tools_snapshot`, null once it is older
// than a few seconds) and sends each button press back as a tool operation
// (`classroom_tools_command`), which the client either handles ("main", "close", "layout") or
// forwards to the main page.

import { invoke, errorText, hasBridge, NO_BRIDGE_TEXT } from './desktop-bridge.js';

const POLL_MS = 500;
const TOOLS = ['timer', 'draw', 'garden'];

const $ = (id) => document.getElementById(id);
const message = $('message');

const view = {
  snapshot: null,
  tool: 'timer',
  snapshotTool: null, // the main page's choice last seen; a change there switches the view here
  compact: false,
  expanded: false,
  seen: false, // a snapshot has been shown since this page loaded
};

function say(text) {
  message.textContent = text;
}

// ---- talking to the client ----------------------------------------------------------------

function send(command) {
  return invoke('classroom_tools_command', { command })
    .then(() => { say(''); return true; })
    .catch((error) => { say(errorText(error)); return false; });
}

// Operations on the tools carry the class they were meant for; the client refuses stale ones.
function sendToolOp(type, extra = {}) {
  if (!view.snapshot) return Promise.resolve(false);
  return send({ type, scope: view.snapshot.scope, ...extra }).then((ok) => {
    if (ok) setTimeout(poll, 120); // the main page publishes the result right away
    return ok;
  });
}

function sendLayout() {
  const value = { tool: view.tool };
  if (view.tool === 'timer') {
    value.compact = view.compact;
    value.expanded = view.expanded;
  }
  if (view.tool === 'draw' && Number.isInteger(view.snapshot?.draw?.count)) value.count = view.snapshot.draw.count;
  return sendToolOp('layout', { value });
}

// The client sizes the window from the snapshot only when it creates it; when it reuses the window
// for a new opening, or the main page switches tools, this page asks for the size it now needs.
function adoptMainTool(snapshot, appeared) {
  const mainTool = TOOLS.includes(snapshot.tool) ? snapshot.tool : 'timer';
  if (!view.seen) {
    // A fresh window was sized for this snapshot: a running timer opens as the slim bar.
    view.seen = true;
    view.snapshotTool = mainTool;
    view.tool = mainTool;
    view.compact = mainTool === 'timer' && snapshot.timer?.running === true;
    view.expanded = false;
    return;
  }
  if (appeared || mainTool !== view.snapshotTool) {
    view.snapshotTool = mainTool;
    view.tool = mainTool;
    sendLayout();
  }
}

let pollTimer = 0;
async function poll() {
  clearTimeout(pollTimer);
  let snapshot = null;
  try {
    const answer = await invoke('classroom_tools_snapshot', {});
    if (answer && typeof answer === 'object') snapshot = answer;
  } catch (error) {
    say(errorText(error));
  }
  const appeared = snapshot && !view.snapshot;
  view.snapshot = snapshot;
  if (snapshot) adoptMainTool(snapshot, appeared);
  render();
  pollTimer = setTimeout(poll, POLL_MS);
}

// ---- rendering ----------------------------------------------------------------------------

// The page redraws on a clock (the timer every 200 ms, the snapshot at every poll). Writing an element's
// text puts a new text node in place of the old one even when the text is the same, and WebKit counts a
// click only when the node it was pressed on is still in the page at the release: every click held over a
// redraw would be lost. So a text is written only when it changes.
function showText(element, text) {
  if (element.textContent !== text) element.textContent = text;
}

function formatClock(ms) {
  const total = Math.ceil(Math.max(0, ms) / 1000);
  const minutes = Math.floor(total / 60);
  const seconds = total % 60;
  return `${String(minutes).padStart(2, '0')}:${String(seconds).padStart(2, '0')}`;
}

function remainingMs(timer) {
  if (timer.running && Number.isFinite(timer.endsAt)) return Math.max(0, timer.endsAt - Date.now());
  return Number(timer.remainingMs) || 0;
}

function renderClock() {
  const timer = view.snapshot?.timer;
  if (!timer) return;
  const clock = $('clock');
  showText(clock, timer.finished ? '时间到' : formatClock(remainingMs(timer)));
  clock.classList.toggle('finished', !!timer.finished);
  showText($('timer-toggle'), timer.running ? '暂停' : '开始');
}

function renderDraw(draw) {
  const select = $('draw-count');
  if (document.activeElement !== select) select.value = String(draw.count ?? 1);
  $('draw-unique').checked = draw.mode !== 'repeat';
  const list = $('draw-results');
  list.replaceChildren();
  for (const name of Array.isArray(draw.results) ? draw.results : []) {
    const item = document.createElement('li');
    item.textContent = String(name);
    list.append(item);
  }
  showText($('draw-left'), draw.mode === 'repeat'
    ? `全班 ${draw.total ?? 0} 人，可重复抽取`
    : `本轮还剩 ${draw.left ?? 0} / ${draw.total ?? 0} 人`);
}

function render() {
  const snapshot = view.snapshot;
  $('waiting').hidden = !!snapshot;
  if (!snapshot) {
    showText($('waiting'), hasBridge() ? '正在等待萤石课苑主窗口…' : NO_BRIDGE_TEXT);
    for (const tool of TOOLS) $(tool).hidden = true;
    return;
  }
  showText($('class-name'), typeof snapshot.className === 'string' ? snapshot.className : '课堂工具');
  for (const tool of TOOLS) $(tool).hidden = tool !== view.tool;
  for (const tab of document.querySelectorAll('[data-tool]')) {
    tab.setAttribute('aria-selected', String(tab.dataset.tool === view.tool));
  }
  document.body.classList.toggle('timer-compact', view.tool === 'timer' && view.compact);
  document.body.classList.toggle('timer-expanded', view.tool === 'timer' && view.expanded);
  showText($('timer-compact'), view.compact ? '标准' : '细条');
  showText($('timer-more'), view.expanded ? '收起时长' : '更多时长');
  renderClock();
  if (snapshot.draw) renderDraw(snapshot.draw);
}

// ---- controls -----------------------------------------------------------------------------

for (const tab of document.querySelectorAll('[data-tool]')) {
  tab.addEventListener('click', () => {
    view.tool = tab.dataset.tool;
    render();
    sendLayout();
  });
}

$('to-main').addEventListener('click', () => send({ type: 'main' }));
$('garden-main').addEventListener('click', () => send({ type: 'main' }));
$('close').addEventListener('click', () => send({ type: 'close' }));

$('timer-toggle').addEventListener('click', () => sendToolOp('timerToggle'));
$('timer-reset').addEventListener('click', () => sendToolOp('timerReset'));
$('timer-end').addEventListener('click', () => sendToolOp('timerEnd'));
for (const preset of document.querySelectorAll('[data-seconds]')) {
  preset.addEventListener('click', () => sendToolOp('timerSet', { seconds: Number(preset.dataset.seconds) }));
}
$('timer-compact').addEventListener('click', () => {
  view.compact = !view.compact;
  view.expanded = false;
  render();
  sendLayout();
});
$('timer-more').addEventListener('click', () => {
  view.expanded = !view.expanded;
  render();
  sendLayout();
});

const countSelect = $('draw-count');
for (let n = 1; n <= 10; n += 1) countSelect.append(new Option(`${n} 人`, String(n)));
$('draw-go').addEventListener('click', () => sendToolOp('draw', { count: Number(countSelect.value) }));
$('draw-reset').addEventListener('click', () => sendToolOp('drawReset'));
$('draw-unique').addEventListener('change', (event) => {
  sendToolOp('drawMode', { mode: event.target.checked ? 'unique' : 'repeat' });
});

// The window has no title bar: the bar above the tools moves it.
let press = null;
$('bar').addEventListener('pointerdown', (event) => {
  if (event.button !== 0 || event.target.closest('button')) return;
  press = { x: event.clientX, y: event.clientY };
});
$('bar').addEventListener('pointermove', (event) => {
  if (!press || Math.hypot(event.clientX - press.x, event.clientY - press.y) <= 4) return;
  press = null;
  invoke('start_drag', {}).catch(() => {});
});
window.addEventListener('pointerup', () => { press = null; });

setInterval(renderClock, 200);
render();
if (hasBridge()) poll();
