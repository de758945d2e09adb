// Push-to-talk recording for the desktop speech recogniser, which takes exactly one layout: a
// canonical WAV file, PCM, mono, 16 kHz, 16-bit, 0.25 s to 15 s, sent as padded Base64.
// Capture runs through Web Audio (MediaRecorder's containers would need decoding first, and not
// every web view ships encoders for them); the samples are resampled once, when the take ends.

export const TARGET_RATE = 16000;
export const MAX_SECONDS = 15;
export const MIN_SECONDS = 0.25;

export class RecordingError extends Error {}

function concat(chunks, length) {
  const all = new Float32Array(length);
  let offset = 0;
  for (const chunk of chunks) {
    all.set(chunk, offset);
    offset += chunk.length;
  }
  return all;
}

const MICROPHONE_WAIT_MS = 10000;

function delay(ms) {
  return new Promise((resolve) => { setTimeout(resolve, ms); });
}

// The microphone, or a RecordingError when it is refused or does not answer in time (a stream
// that arrives after that is closed at once).
async function openMicrophone() {
  let timedOut = false;
  const request = navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
  });
  request.then((late) => { if (timedOut) for (const track of late.getTracks()) track.stop(); }, () => {});
  const result = await Promise.race([
    request.then((stream) => ({ stream }), () => ({ refused: true })),
    delay(MICROPHONE_WAIT_MS).then(() => ({ timeout: true })),
  ]);
  if (result.stream) return result.stream;
  if (result.timeout) {
    timedOut = true;
    throw new RecordingError('麦克风没有响应，请稍后再试');
  }
  throw new RecordingError('无法使用麦克风，请检查麦克风权限');
}

// Starts capturing the microphone. The returned take's stop() gives the samples at the device rate.
export async function startRecording() {
  if (!navigator.mediaDevices || typeof navigator.mediaDevices.getUserMedia !== 'function') {
    throw new RecordingError('此窗口无法使用麦克风');
  }
  const AudioContextClass = window.AudioContext || window.webkitAudioContext;
  if (!AudioContextClass) throw new RecordingError('此窗口不支持录音');
  const stream = await openMicrophone();
  const context = new AudioContextClass();
  // A context that will not start yields no samples; the take then ends as too short, not stuck.
  if (context.state === 'suspended') await Promise.race([context.resume().catch(() => {}), delay(1000)]);
  const source = context.createMediaStreamSource(stream);
  // The processor only listens; its output stays silent but must be connected for it to run.
  const processor = context.createScriptProcessor(4096, 1, 1);
  const limit = Math.floor(context.sampleRate * MAX_SECONDS);
  const chunks = [];
  let frames = 0;
  processor.onaudioprocess = (event) => {
    if (frames >= limit) return;
    const input = event.inputBuffer.getChannelData(0);
    const take = Math.min(input.length, limit - frames);
    chunks.push(input.slice(0, take));
    frames += take;
  };
  source.connect(processor);
  processor.connect(context.destination);

  let ended = false;
  const end = async () => {
    if (ended) return;
    ended = true;
    processor.onaudioprocess = null;
    processor.disconnect();
    source.disconnect();
    for (const track of stream.getTracks()) track.stop();
    await context.close().catch(() => {});
  };
  return {
    get seconds() { return frames / context.sampleRate; },
    async stop() {
      const rate = context.sampleRate;
      await end();
      return { samples: concat(chunks, frames), rate };
    },
    cancel() { return end(); },
  };
}

function resampleLinear(samples, fromRate) {
  const length = Math.floor((samples.length * TARGET_RATE) / fromRate);
  const out = new Float32Array(length);
  const step = fromRate / TARGET_RATE;
  for (let i = 0; i < length; i += 1) {
    const position = i * step;
    const left = Math.floor(position);
    const right = Math.min(left + 1, samples.length - 1);
    const weight = position - left;
    out[i] = samples[left] * (1 - weight) + samples[right] * weight;
  }
  return out;
}

// Lets the audio engine resample (it filters before decimating); plain interpolation otherwise.
async function resample(samples, fromRate) {
  if (fromRate === TARGET_RATE) return samples;
  const length = Math.floor((samples.length * TARGET_RATE) / fromRate);
  if (length === 0) return new Float32Array(0);
  try {
    const offline = new OfflineAudioContext(1, length, TARGET_RATE);
    const buffer = offline.createBuffer(1, samples.length, fromRate);
    buffer.copyToChannel(samples, 0);
    const node = offline.createBufferSource();
    node.buffer = buffer;
    node.connect(offline.destination);
    node.start();
    const rendered = await offline.startRendering();
    return rendered.getChannelData(0);
  } catch {
    return resampleLinear(samples, fromRate);
  }
}

export function encodeWav(samples) {
  const dataBytes = samples.length * 2;
  const bytes = new Uint8Array(44 + dataBytes);
  const view = new DataView(bytes.buffer);
  const ascii = (offset, text) => { for (let i = 0; i < text.length; i += 1) bytes[offset + i] = text.charCodeAt(i); };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  ascii(8, 'WAVEfmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, 1, true);
  view.setUint32(24, TARGET_RATE, true);
  view.setUint32(28, TARGET_RATE * 2, true);
  view.setUint16(32, 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataBytes, true);
  for (let i = 0; i < samples.length; i += 1) {
    const s = Math.max(-1, Math.min(1, samples[i]));
    view.setInt16(44 + i * 2, s < 0 ? Math.round(s * 0x8000) : Math.round(s * 0x7fff), true);
  }
  return bytes;
}

export function toBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

// The finished take as the recogniser wants it, or a RecordingError for a take that is too short.
export async function takeToWavBase64(take) {
  const resampled = await resample(take.samples, take.rate);
  const samples = resampled.subarray(0, TARGET_RATE * MAX_SECONDS);
  if (samples.length < TARGET_RATE * MIN_SECONDS) {
    throw new RecordingError('说话时间太短，请按住按钮把话说完');
  }
  return toBase64(encodeWav(samples));
}
