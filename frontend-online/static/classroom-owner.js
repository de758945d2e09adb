// The main page's side of the classroom-tools float: it owns the timer and draw state, opens the
// float with a snapshot of it, answers the client's pulses with a fresh snapshot and an
// acknowledgement, and carries out the operations that the float sends back.
//
// Snapshot (what classroom-float.html renders):
//   { scope, className, tool: "timer" | "draw" | "garden",
//     timer: { running, durationSeconds, remainingMs, endsAt, finished },
//     draw: { count, mode: "unique" | "repeat", results: [name], left, total },
//     sound: { enabled } }
// `endsAt` is a wall-clock time in ms while the timer runs, so the float can count down smoothly
// between snapshots; both pages run on the same machine.

import { invoke, errorText } from './desktop-bridge.js';

const REFRESH_MS = 1000; // well inside the client's 6 s freshness window
const MAX_TIMER_SECONDS = 99 * 60 + 59;

export function createClassroomTools({ scope, className, roster, onStatus }) {
  const tools = {
    tool: 'timer',
    timer: { running: false, durationSeconds: 300, remainingMs: 300000, endsAt: null, finished: false },
    draw: { count: 1, mode: 'unique', results: [], drawn: new Set() },
    sound: { enabled: true },
    open: false,
    lastPublished: 0,
    dirty: false,
  };

  function remainingMs() {
    const t = tools.timer;
    return t.running ? Math.max(0, t.endsAt - Date.now()) : t.remainingMs;
  }

  function snapshot() {
    const names = roster();
    return {
      scope,
      className,
      tool: tools.tool,
      timer: {
        running: tools.timer.running,
        durationSeconds: tools.timer.durationSeconds,
        remainingMs: remainingMs(),
        endsAt: tools.timer.running ? tools.timer.endsAt : null,
        finished: tools.timer.finished,
      },
      draw: {
        count: tools.draw.count,
        mode: tools.draw.mode,
        results: tools.draw.results.slice(),
        left: tools.draw.mode === 'unique' ? names.length - tools.draw.drawn.size : names.length,
        total: names.length,
      },
      sound: { enabled: tools.sound.enabled },
    };
  }

  function chime() {
    if (!tools.sound.enabled) return;
    try {
      const context = new AudioContext();
      const tone = context.createOscillator();
      const gain = context.createGain();
      tone.frequency.value = 880;
      gain.gain.setValueAtTime(0.2, context.currentTime);
      gain.gain.exponentialRampToValueAtTime(0.001, context.currentTime + 1.2);
      tone.connect(gain).connect(context.destination);
      tone.start();
      tone.stop(context.currentTime + 1.2);
      tone.onended = () => context.close();
    } catch {
      // No audio output: the float still shows that the time is up.
    }
  }

  // Ends a running timer whose time is up.
  setInterval(() => {
    const t = tools.timer;
    if (t.running && Date.now() >= t.endsAt) {
      t.running = false;
      t.remainingMs = 0;
      t.endsAt = null;
      t.finished = true;
      chime();
      changed();
    }
  }, 250);

  function changed() {
    tools.dirty = true;
    if (tools.open) publish();
  }

  async function publish() {
    tools.dirty = false;
    tools.lastPublished = Date.now();
    try {
      await invoke('classroom_tools_publish', { snapshot: snapshot() });
    } catch (error) {
      const text = errorText(error);
      if (text === '课堂浮窗已关闭' || text === '课堂浮窗班级已变化') tools.open = false;
    }
  }

  function drawNames(count) {
    const names = roster();
    if (names.length === 0) return [];
    const picked = [];
    for (let i = 0; i < count; i += 1) {
      let pool = names;
      if (tools.draw.mode === 'unique') {
        pool = names.filter((name) => !tools.draw.drawn.has(name) && !picked.includes(name));
        if (pool.length === 0) {
          tools.draw.drawn.clear(); // everyone has had a turn: start a new round
          pool = names.filter((name) => !picked.includes(name));
          if (pool.length === 0) break;
        }
      }
      const name = pool[Math.floor(Math.random() * pool.length)];
      picked.push(name);
      if (tools.draw.mode === 'unique') tools.draw.drawn.add(name);
    }
    return picked;
  }

  function apply(op) {
    const t = tools.timer;
    switch (op.type) {
      case 'timerToggle':
        if (t.running) {
          t.remainingMs = Math.max(0, t.endsAt - Date.now());
          t.endsAt = null;
          t.running = false;
        } else {
          if (t.remainingMs <= 0) t.remainingMs = t.durationSeconds * 1000;
          t.endsAt = Date.now() + t.remainingMs;
          t.running = true;
          t.finished = false;
        }
        break;
      case 'timerSet': {
        const seconds = Math.round(Number(op.seconds));
        if (!Number.isFinite(seconds) || seconds < 1) return;
        t.durationSeconds = Math.min(MAX_TIMER_SECONDS, seconds);
        t.remainingMs = t.durationSeconds * 1000;
        t.endsAt = null;
        t.running = false;
        t.finished = false;
        break;
      }
      case 'timerReset':
        t.remainingMs = t.durationSeconds * 1000;
        t.endsAt = null;
        t.running = false;
        t.finished = false;
        break;
      case 'timerEnd':
        t.remainingMs = 0;
        t.endsAt = null;
        t.running = false;
        t.finished = true;
        break;
      case 'draw': {
        const count = Math.round(Number(op.count ?? tools.draw.count));
        tools.draw.count = Math.max(1, Math.min(10, Number.isFinite(count) ? count : 1));
        tools.draw.results = drawNames(tools.draw.count);
        break;
      }
      case 'drawMode':
        if (op.mode === 'unique' || op.mode === 'repeat') tools.draw.mode = op.mode;
        break;
      case 'drawReset':
        tools.draw.results = [];
        tools.draw.drawn.clear();
        break;
      default:
        return;
    }
    changed();
  }

  async function open(tool) {
    tools.tool = tool;
    try {
      await invoke('classroom_tools_open', { snapshot: snapshot() });
      tools.open = true;
      tools.lastPublished = Date.now();
      onStatus('');
    } catch (error) {
      onStatus(`无法打开课堂工具：${errorText(error)}`);
    }
  }

  async function close() {
    try {
      await invoke('classroom_tools_close', {});
      tools.open = false;
      onStatus('课堂工具浮窗已关闭');
    } catch (error) {
      onStatus(errorText(error));
    }
  }

  // Functions the desktop client calls in this page.
  window.__classroomFloatPulse = async (generation, pulseId) => {
    if (tools.open && (tools.dirty || Date.now() - tools.lastPublished >= REFRESH_MS)) await publish();
    invoke('classroom_tools_pulse_ack', { generation, pulseId }).catch(() => {});
  };
  window.__classroomFloatCommand = (op) => {
    if (op && typeof op === 'object' && op.scope === scope) apply(op);
  };
  window.__classroomFloatClosed = () => {
    tools.open = false;
    onStatus('课堂工具浮窗已关闭');
  };

  return { open, close };
}
