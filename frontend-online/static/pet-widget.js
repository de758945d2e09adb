// The pet widget window ("mini"). Three views: the round compact picture, the side bar with actions,
// ranking and push-to-talk, and the confirmation panel of a spoken score. The desktop client sizes
// the window for each mode; the page switches its view once the client has done so.
// Commands for the main page travel as `pet_widget_command`; the main page answers through the
// client, which calls window.__petWidgetFeedback here.

import { invoke, errorText, hasBridge, NO_BRIDGE_TEXT } from './desktop-bridge.js';
import { startRecording, takeToWavBase64, MAX_SECONDS } from './wav-recorder.js';

const DEFAULT_IMAGE_NAME = 'ragdoll1.webp';
const DEFAULT_IMAGE_URL = '/native/ragdoll1.webp';
const DRAG_THRESHOLD = 6;
const HOLD_FOR_MENU_MS = 500;
const DOUBLE_CLICK_MS = 280;
const MAX_ROSTER = 1000;
const MAX_NAME_CHARS = 60;
const MAX_VOICE_TEXT_CHARS = 200;

const $ = (id) => document.getElementById(id);
const petImage = $('pet-image');
const sidebarImage = $('sidebar-image');
const message = $('message');

const state = {
  view: 'compact',
  names: [],
  voice: null, // { sessionId, phase: 'recording' | 'recognizing' | 'waiting' | 'confirm', take }
};

// ---- messages ------------------------------------------------------------------------------

function say(text, isError = false) {
  message.textContent = text;
  message.classList.toggle('error', isError);
}

function sayError(error) {
  say(errorText(error), true);
}

// ---- picture -------------------------------------------------------------------------------

function applyWidgetImage(value) {
  const src = typeof value === 'string' && value && value !== DEFAULT_IMAGE_NAME ? value : DEFAULT_IMAGE_URL;
  petImage.src = src;
  sidebarImage.src = src;
}

// A picture that fails to load (a damaged stored one) falls back to the default once.
for (const img of [petImage, sidebarImage]) {
  img.addEventListener('error', () => {
    if (!img.src.endsWith(DEFAULT_IMAGE_URL)) img.src = DEFAULT_IMAGE_URL;
  });
}

// ---- modes ---------------------------------------------------------------------------------

function showView(view) {
  state.view = view;
  document.body.className = `view-${view}`;
  $('sidebar').hidden = view !== 'sidebar';
  $('confirm').hidden = view !== 'confirmation';
}

async function setMode(mode) {
  try {
    await invoke('pet_widget_window', { mode });
    if (mode !== 'hidden') showView(mode);
    return true;
  } catch (error) {
    // In a plain browser the views still switch, so that the page can be looked at.
    if (!hasBridge() && mode !== 'hidden') showView(mode);
    sayError(error);
    return false;
  }
}

function sendCommand(command) {
  return invoke('pet_widget_command', { command });
}

function requestSidebarData() {
  sendCommand({ type: 'sidebar' }).catch(sayError);
}

async function openSidebar() {
  if (await setMode('sidebar')) requestSidebarData();
}

// ---- pointer gestures: click, double click, drag, hold for menu --------------------------------

// Capture keeps the moves coming when the pointer leaves the small window; it is a nicety, and
// fails for a pointer that is no longer active.
function capturePointer(element, pointerId) {
  try {
    element.setPointerCapture(pointerId);
  } catch {
    // Without capture the gesture still works while the pointer stays over the element.
  }
}

function showContextMenu() {
  invoke('show_context_menu', {}).catch(() => {});
}

// Touch and pen drags move the window through the client, one call per animation frame at most;
// movement that arrives while a call is running is added up and sent with the next one.
const pendingMove = { dx: 0, dy: 0, inFlight: false, frame: 0 };

function flushMove() {
  pendingMove.frame = 0;
  if (pendingMove.inFlight || (pendingMove.dx === 0 && pendingMove.dy === 0)) return;
  const deltaX = pendingMove.dx;
  const deltaY = pendingMove.dy;
  pendingMove.dx = 0;
  pendingMove.dy = 0;
  pendingMove.inFlight = true;
  invoke('move_widget_by', { deltaX, deltaY })
    .catch(() => {})
    .finally(() => {
      pendingMove.inFlight = false;
      if ((pendingMove.dx !== 0 || pendingMove.dy !== 0) && !pendingMove.frame) {
        pendingMove.frame = requestAnimationFrame(flushMove);
      }
    });
}

function queueMove(dx, dy) {
  pendingMove.dx += dx;
  pendingMove.dy += dy;
  if (!pendingMove.frame && !pendingMove.inFlight) pendingMove.frame = requestAnimationFrame(flushMove);
}

function attachGestures(element, { onClick, onDoubleClick }) {
  let press = null;
  let clickTimer = 0;

  const endPress = () => {
    if (press) clearTimeout(press.holdTimer);
    press = null;
  };

  element.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    endPress();
    press = {
      id: event.pointerId,
      type: event.pointerType,
      startX: event.clientX,
      startY: event.clientY,
      lastScreenX: event.screenX,
      lastScreenY: event.screenY,
      dragging: false,
      held: false,
      holdTimer: 0,
    };
    if (event.pointerType !== 'mouse') {
      const current = press;
      current.holdTimer = setTimeout(() => {
        if (press === current && !current.dragging) {
          current.held = true;
          showContextMenu();
        }
      }, HOLD_FOR_MENU_MS);
    }
    capturePointer(element, event.pointerId);
  });

  element.addEventListener('pointermove', (event) => {
    if (!press || event.pointerId !== press.id || press.held) return;
    if (!press.dragging) {
      const distance = Math.hypot(event.clientX - press.startX, event.clientY - press.startY);
      if (distance <= DRAG_THRESHOLD) return;
      press.dragging = true;
      clearTimeout(press.holdTimer);
      if (press.type === 'mouse') {
        // The window system moves the window from here on and keeps the button release.
        if (element.hasPointerCapture(event.pointerId)) element.releasePointerCapture(event.pointerId);
        endPress();
        invoke('start_drag', {}).catch(() => {});
        return;
      }
    }
    queueMove(event.screenX - press.lastScreenX, event.screenY - press.lastScreenY);
    press.lastScreenX = event.screenX;
    press.lastScreenY = event.screenY;
  });

  element.addEventListener('pointerup', (event) => {
    if (!press || event.pointerId !== press.id) return;
    const tapped = !press.dragging && !press.held;
    endPress();
    if (!tapped) return;
    if (clickTimer) {
      clearTimeout(clickTimer);
      clickTimer = 0;
      onDoubleClick?.();
      return;
    }
    clickTimer = setTimeout(() => {
      clickTimer = 0;
      onClick?.();
    }, onDoubleClick ? DOUBLE_CLICK_MS : 0);
  });

  element.addEventListener('pointercancel', endPress);
}

function showMain() {
  invoke('show_main', {}).catch(sayError);
}

attachGestures($('pet'), { onClick: openSidebar, onDoubleClick: showMain });
attachGestures($('sidebar-handle'), { onDoubleClick: showMain });

document.addEventListener('contextmenu', (event) => {
  event.preventDefault();
  showContextMenu();
});

// ---- side bar ------------------------------------------------------------------------------

$('collapse').addEventListener('click', () => setMode('compact'));
$('hide').addEventListener('click', () => setMode('hidden'));

for (const button of document.querySelectorAll('[data-command]')) {
  button.addEventListener('click', () => {
    say('');
    sendCommand({ type: button.dataset.command }).catch(sayError);
  });
}
document.querySelector('[data-action="main"]').addEventListener('click', showMain);

function requestRanking() {
  sendCommand({ type: 'sidebar-snapshot', period: $('period').value, rankingType: $('ranking-type').value })
    .catch(sayError);
}
$('period').addEventListener('change', requestRanking);
$('ranking-type').addEventListener('change', requestRanking);

function validNames(names) {
  if (!Array.isArray(names)) return [];
  return names
    .filter((name) => typeof name === 'string' && name.length > 0 && Array.from(name).length <= MAX_NAME_CHARS)
    .slice(0, MAX_ROSTER);
}

function renderSidebar(data) {
  if (typeof data.className === 'string' && data.className) $('class-name').textContent = data.className;
  if (Array.isArray(data.names)) state.names = validNames(data.names);
  if (typeof data.period === 'string') $('period').value = data.period;
  if (typeof data.rankingType === 'string') $('ranking-type').value = data.rankingType;
  if (!Array.isArray(data.ranking)) return;
  const list = $('ranking-list');
  list.replaceChildren();
  const rows = data.ranking.slice(0, 10);
  if (rows.length === 0) {
    const empty = document.createElement('li');
    empty.className = 'notice';
    empty.textContent = '暂无积分记录';
    list.append(empty);
  }
  rows.forEach((row, index) => {
    const item = document.createElement('li');
    const name = document.createElement('span');
    const score = document.createElement('span');
    name.textContent = `${index + 1}. ${String(row?.name ?? '')}`;
    score.textContent = `${Number(row?.score) || 0} 分`;
    item.append(name, score);
    list.append(item);
  });
}

// ---- voice: hold to talk, recognise, confirm ---------------------------------------------------

function newSessionId() {
  const random = crypto.getRandomValues(new Uint32Array(2));
  return `v-${Date.now().toString(36)}-${random[0].toString(36)}${random[1].toString(36)}`;
}

function setTalkButton(recording) {
  const talk = $('talk');
  talk.classList.toggle('recording', recording);
  talk.textContent = recording ? '松开结束' : '按住说话';
}

function endVoice(text, isError = false) {
  const voice = state.voice;
  state.voice = null;
  setTalkButton(false);
  voice?.take?.cancel();
  clearTimeout(voice?.limitTimer);
  if (text !== undefined) say(text, isError);
  if (state.view === 'confirmation') setMode('sidebar');
}

function cancelVoice(text, isError) {
  const sessionId = state.voice?.sessionId;
  endVoice(text, isError);
  if (sessionId) sendCommand({ type: 'voice-cancel', sessionId }).catch(() => {});
}

async function beginTalk() {
  if (state.voice) return;
  if (!hasBridge()) {
    say(NO_BRIDGE_TEXT, true);
    return;
  }
  if (state.names.length === 0) {
    say('请先打开鹪林苑并进入班级，再使用语音记分', true);
    requestSidebarData();
    return;
  }
  const voice = { sessionId: newSessionId(), phase: 'recording', take: null, released: false, limitTimer: 0 };
  state.voice = voice;
  setTalkButton(true);
  say('正在听…');
  try {
    await sendCommand({ type: 'voice-start', sessionId: voice.sessionId });
    voice.take = await startRecording();
  } catch (error) {
    if (state.voice === voice) cancelVoice(errorText(error), true);
    return;
  }
  if (state.voice !== voice) {
    voice.take.cancel();
    return;
  }
  voice.limitTimer = setTimeout(() => finishTalk(), MAX_SECONDS * 1000);
  if (voice.released) finishTalk();
}

async function finishTalk() {
  const voice = state.voice;
  if (!voice || voice.phase !== 'recording') return;
  if (!voice.take) {
    voice.released = true; // the microphone is still starting; finish as soon as it runs
    return;
  }
  clearTimeout(voice.limitTimer);
  voice.phase = 'recognizing';
  setTalkButton(false);
  say('正在识别…');
  let answer;
  try {
    const wav = await takeToWavBase64(await voice.take.stop());
    voice.take = null;
    answer = await invoke('pet_widget_recognize', { wav, names: state.names });
  } catch (error) {
    if (state.voice === voice) cancelVoice(errorText(error), true);
    return;
  }
  if (state.voice !== voice) return;
  if (answer && typeof answer.error === 'string') {
    cancelVoice(answer.error, true);
    return;
  }
  const text = typeof answer?.text === 'string' ? answer.text.trim() : '';
  if (!text) {
    cancelVoice('没有听清，请再说一次', true);
    return;
  }
  voice.phase = 'waiting';
  say(`识别到：${text}`);
  const clipped = Array.from(text).slice(0, MAX_VOICE_TEXT_CHARS).join('');
  sendCommand({ type: 'voice-result', sessionId: voice.sessionId, text: clipped })
    .catch((error) => { if (state.voice === voice) cancelVoice(errorText(error), true); });
}

const talk = $('talk');
talk.addEventListener('pointerdown', (event) => {
  if (event.button !== 0) return;
  capturePointer(talk, event.pointerId);
  beginTalk();
});
talk.addEventListener('pointerup', () => finishTalk());
talk.addEventListener('pointercancel', () => { if (state.voice?.phase === 'recording') cancelVoice('已取消录音'); });
talk.addEventListener('keydown', (event) => {
  if ((event.key === ' ' || event.key === 'Enter') && !event.repeat) { event.preventDefault(); beginTalk(); }
});
talk.addEventListener('keyup', (event) => {
  if (event.key === ' ' || event.key === 'Enter') { event.preventDefault(); finishTalk(); }
});

async function showCandidates(voice, feedback) {
  const candidates = Array.isArray(feedback.candidates) ? feedback.candidates : [];
  $('heard').textContent = `“${String(feedback.text ?? '')}”`;
  $('points').textContent = typeof feedback.summary === 'string' ? feedback.summary : '';
  $('confirm-message').textContent = '';
  const list = $('candidates');
  list.replaceChildren();
  for (const candidate of candidates) {
    const id = String(candidate?.id ?? '');
    if (!id) continue;
    const item = document.createElement('li');
    const label = document.createElement('label');
    const box = document.createElement('input');
    box.type = 'checkbox';
    box.value = id;
    box.checked = true; // every name heard is meant, until the teacher unticks one
    label.append(box, document.createTextNode(String(candidate?.name ?? id)));
    item.append(label);
    list.append(item);
  }
  voice.phase = 'confirm';
  if (!(await setMode('confirmation')) && state.voice === voice) cancelVoice();
}

$('confirm-ok').addEventListener('click', () => {
  const voice = state.voice;
  if (!voice || voice.phase !== 'confirm') return;
  const chosen = Array.from(document.querySelectorAll('#candidates input:checked'), (box) => box.value)
    .filter((id) => id.length > 0 && new TextEncoder().encode(id).length <= 200)
    .slice(0, 100);
  if (chosen.length === 0) {
    $('confirm-message').textContent = '请至少选择一名学生';
    return;
  }
  const command = chosen.length === 1
    ? { type: 'voice-select', sessionId: voice.sessionId, studentId: chosen[0] }
    : { type: 'voice-select', sessionId: voice.sessionId, selections: chosen };
  voice.phase = 'waiting';
  sendCommand(command).catch((error) => {
    if (state.voice !== voice) return;
    voice.phase = 'confirm';
    $('confirm-message').textContent = errorText(error);
  });
});
$('confirm-cancel').addEventListener('click', () => cancelVoice('已取消本次语音记分'));

// ---- feedback from the main page ------------------------------------------------------------

function handleVoiceFeedback(voice, feedback) {
  if (typeof feedback.error === 'string') {
    endVoice(feedback.error, true);
    return;
  }
  if (feedback.type === 'voice-candidates') {
    showCandidates(voice, feedback);
    return;
  }
  if (feedback.type === 'voice-done') {
    endVoice(typeof feedback.message === 'string' ? feedback.message : '已记分');
  }
}

function handleFeedback(feedback) {
  if (!feedback || typeof feedback !== 'object') return;
  const voice = state.voice;
  if (voice && typeof feedback.sessionId === 'string' && feedback.sessionId === voice.sessionId) {
    handleVoiceFeedback(voice, feedback);
    return;
  }
  if (typeof feedback.sessionId === 'string') return; // an older voice exchange
  if (feedback.type === 'sidebar') renderSidebar(feedback);
  if (typeof feedback.error === 'string') say(feedback.error, true);
  else if (typeof feedback.message === 'string') say(feedback.message);
}

// ---- functions the desktop client calls --------------------------------------------------------

window.__petWidgetFeedback = (feedback) => {
  try {
    handleFeedback(feedback);
  } catch (error) {
    console.error('widget feedback', error);
  }
};

// The client has shown the widget and wants the side bar: after the main page's button, with the
// window already sized; after the menu's "课堂侧栏", still compact. Asking for the mode here covers both
// (a second ask for the side bar leaves the window as it is).
window.__petWidgetExpand = () => {
  openSidebar();
};

// The widget is about to be shown again (the main window was closed or minimised).
window.__petWidgetVisible = () => {
  const pet = $('pet');
  pet.classList.remove('waving');
  void pet.offsetWidth;
  pet.classList.add('waving');
  if (state.view === 'sidebar') requestSidebarData();
};

window.__setWidgetImage = (value) => applyWidgetImage(value);

// ---- start ---------------------------------------------------------------------------------

showView('compact');
if (hasBridge()) {
  invoke('load_widget_image', {})
    .then((stored) => { if (typeof stored === 'string' && stored) applyWidgetImage(stored); })
    .catch(() => {});
}
