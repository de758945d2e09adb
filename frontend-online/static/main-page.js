// Start page. In the desktop client's main window it also stands in for the classroom: a small
// sample class whose scores the pet widget shows and changes by voice, and the owner of the
// classroom-tools float. In a plain browser it only shows itself.

import { invoke, errorText, hasBridge } from './desktop-bridge.js';
import { createClassroomTools } from './classroom-owner.js';

const CLASS = {
  scope: 'sample-class',
  name: '示例班级',
  students: [
    { id: 's01', name: '张小明', group: '第一组' },
    { id: 's02', name: '李华', group: '第一组' },
    { id: 's03', name: '王芳', group: '第一组' },
    { id: 's04', name: '赵一鸣', group: '第二组' },
    { id: 's05', name: '陈思思', group: '第二组' },
    { id: 's06', name: '刘洋', group: '第二组' },
    { id: 's07', name: '周子涵', group: '第三组' },
    { id: 's08', name: '吴雨桐', group: '第三组' },
  ],
};
const scores = new Map(CLASS.students.map((s) => [s.id, 0]));

const $ = (id) => document.getElementById(id);
const setStatus = (text) => { $('status').textContent = text; };

// ---- class --------------------------------------------------------------------------------

function renderStudents() {
  const list = $('students');
  list.replaceChildren();
  for (const student of CLASS.students) {
    const item = document.createElement('li');
    const name = document.createElement('span');
    const score = document.createElement('span');
    name.textContent = student.name;
    score.textContent = `${scores.get(student.id)} 分`;
    item.append(name, score);
    list.append(item);
  }
}

function ranking(rankingType) {
  if (rankingType === 'group') {
    const groups = new Map();
    for (const s of CLASS.students) groups.set(s.group, (groups.get(s.group) ?? 0) + scores.get(s.id));
    return [...groups].map(([name, score]) => ({ name, score })).sort((a, b) => b.score - a.score);
  }
  return CLASS.students
    .map((s) => ({ name: s.name, score: scores.get(s.id) }))
    .sort((a, b) => b.score - a.score);
}

// The sample keeps one running total, so every period shows the same numbers.
function sidebarFeedback(period = 'week', rankingType = 'individual') {
  return {
    type: 'sidebar',
    className: CLASS.name,
    names: CLASS.students.map((s) => s.name),
    period,
    rankingType,
    ranking: ranking(rankingType),
  };
}

// ---- widget relay -------------------------------------------------------------------------

function feedback(value) {
  return invoke('pet_widget_feedback', { feedback: value }).catch(() => {});
}

const DIGITS = { 零: 0, 一: 1, 二: 2, 两: 2, 三: 3, 四: 4, 五: 5, 六: 6, 七: 7, 八: 8, 九: 9 };

function parseCount(text) {
  if (/^\d+$/.test(text)) return Number(text);
  if (text === '十') return 10;
  const tens = text.match(/^([一二两三四五六七八九]?)十([一二三四五六七八九]?)$/);
  if (tens) return (tens[1] ? DIGITS[tens[1]] : 1) * 10 + (tens[2] ? DIGITS[tens[2]] : 0);
  return text.length === 1 && text in DIGITS ? DIGITS[text] : NaN;
}

// "张小明加两分", "给李华扣1分", "王芳加分": the names heard and the points, +1 when none is said.
function parseScoreSentence(text) {
  const candidates = CLASS.students.filter((s) => text.includes(s.name));
  const match = text.match(/(加|减|扣)\s*([0-9]+|[零一二两三四五六七八九十]+)?\s*分/);
  let points = 1;
  if (match) {
    const count = match[2] ? parseCount(match[2]) : 1;
    points = (match[1] === '加' ? 1 : -1) * (Number.isFinite(count) && count > 0 ? count : 1);
  }
  return { candidates, points };
}

const voiceSessions = new Map(); // sessionId -> { points } once a result came in

function handleVoice(command) {
  const { sessionId } = command;
  switch (command.type) {
    case 'voice-start':
      voiceSessions.set(sessionId, null);
      return;
    case 'voice-cancel':
      voiceSessions.delete(sessionId);
      return;
    case 'voice-result': {
      const { candidates, points } = parseScoreSentence(command.text);
      if (candidates.length === 0) {
        voiceSessions.delete(sessionId);
        feedback({ sessionId, error: `没有听到本班学生的名字：“${command.text}”` });
        return;
      }
      voiceSessions.set(sessionId, { points });
      feedback({
        sessionId,
        type: 'voice-candidates',
        text: command.text,
        summary: points > 0 ? `加 ${points} 分` : `扣 ${-points} 分`,
        candidates: candidates.map((s) => ({ id: s.id, name: s.name })),
      });
      return;
    }
    case 'voice-select': {
      const session = voiceSessions.get(sessionId);
      voiceSessions.delete(sessionId);
      if (!session) {
        feedback({ sessionId, error: '这次语音记分已失效，请重新说一次' });
        return;
      }
      const ids = typeof command.studentId === 'string' ? [command.studentId] : command.selections;
      const chosen = CLASS.students.filter((s) => ids.includes(s.id));
      for (const s of chosen) scores.set(s.id, scores.get(s.id) + session.points);
      renderStudents();
      const verb = session.points > 0 ? `加 ${session.points} 分` : `扣 ${-session.points} 分`;
      feedback({ sessionId, type: 'voice-done', message: `已为 ${chosen.map((s) => s.name).join('、')} ${verb}` });
      feedback(sidebarFeedback());
      return;
    }
    default:
  }
}

function installWidgetRelay(tools) {
  window.__petWidgetCommand = (command) => {
    if (!command || typeof command !== 'object') return;
    switch (command.type) {
      case 'tools':
        tools.open('timer');
        return;
      case 'garden':
        setStatus('鹪林花园：示例班级还没有种下植物。');
        feedback({ message: '已在主窗口打开鹪林花园' });
        return;
      case 'homework':
        setStatus('作业：示例班级暂无作业。');
        feedback({ message: '已在主窗口打开作业' });
        return;
      case 'sidebar':
        feedback(sidebarFeedback());
        return;
      case 'sidebar-snapshot':
        feedback(sidebarFeedback(command.period, command.rankingType));
        return;
      default:
        if (String(command.type).startsWith('voice-')) handleVoice(command);
    }
  };
}

// ---- overlay confirmation -----------------------------------------------------------------

// A newly installed overlay version counts as good once this page has loaded; an unconfirmed one is
// rolled back at the next start. Only the online origins may ask, so elsewhere this stays quiet.
async function confirmOverlay() {
  try {
    const state = await invoke('overlay_status', {});
    if (state && state.pendingVersion) await invoke('overlay_mark_ok', {});
    return state;
  } catch {
    return null;
  }
}

async function showVersions(overlay) {
  const parts = [];
  try {
    const response = await fetch('/site-version.json', { cache: 'no-store' });
    const site = await response.json();
    parts.push(`网页版本 ${site.version}（${site.build}）`);
  } catch {
    // The stamp is informative only.
  }
  if (overlay && overlay.currentVersion) parts.push(`更新版本 ${overlay.currentVersion}`);
  $('versions').textContent = parts.join(' · ');
}

// ---- start --------------------------------------------------------------------------------

renderStudents();
$('class-title').textContent = CLASS.name;

if (hasBridge()) {
  const tools = createClassroomTools({
    scope: CLASS.scope,
    className: CLASS.name,
    roster: () => CLASS.students.map((s) => s.name),
    onStatus: setStatus,
  });
  installWidgetRelay(tools);
  $('desktop-note').textContent = '课堂工具会在一个置顶的小窗口中打开，可以边上课边操作。';
  for (const id of ['open-timer', 'open-draw', 'close-tools', 'open-sidebar']) $(id).disabled = false;
  $('open-timer').addEventListener('click', () => tools.open('timer'));
  $('open-draw').addEventListener('click', () => tools.open('draw'));
  $('close-tools').addEventListener('click', () => tools.close());
  $('open-sidebar').addEventListener('click', () => {
    invoke('pet_widget_window', { mode: 'sidebar' })
      .then(() => setStatus(''))
      .catch((error) => setStatus(errorText(error)));
  });
  confirmOverlay().then(showVersions);
} else {
  showVersions(null);
}
