// Widget-image picker (window "picker"). The user picks a class pet picture or a local file, places
// it in a circle, and the page sends the circle at 512 × 512 as a WebP data URL to the client
// (`save_widget_image`), which stores it, shows it on the widget and hides this window.

import { invoke, errorText, hasBridge, NO_BRIDGE_TEXT } from '/static/desktop-bridge.js';
import { prepareEncoder, encodeWebp } from './webp-encoder.mjs';

const OUTPUT_SIZE = 512;
const WEBP_QUALITY = 0.92;
const DATA_URL_PREFIX = 'data:image/webp;base64,';
const MAX_DATA_URL_BYTES = 4194304;
const DEFAULT_IMAGE_NAME = 'ragdoll1.webp';
const DEFAULT_IMAGE_URL = '/native/ragdoll1.webp';
const MAX_ZOOM = 4;

const PETS = [
  { name: '布偶猫', key: 'ragdoll' },
  { name: '橘猫', key: 'tabby' },
  { name: '小白兔', key: 'bunny' },
  { name: '小黄鸡', key: 'chick' },
];
const LEVELS = [1, 2, 3];

const $ = (id) => document.getElementById(id);
const status = $('status');
const dialog = $('crop-dialog');
const canvas = $('crop-canvas');
const zoomInput = $('zoom');
const cropError = $('crop-error');
const saveButton = $('crop-save');

// ---- current picture ------------------------------------------------------------------------

function showCurrent(value) {
  const isCustom = typeof value === 'string' && value !== '' && value !== DEFAULT_IMAGE_NAME;
  $('current-image').src = isCustom ? value : DEFAULT_IMAGE_URL;
  $('current-note').textContent = isCustom ? '自定义图片' : '默认图片';
}

async function loadCurrent() {
  if (!hasBridge()) {
    status.textContent = NO_BRIDGE_TEXT;
    return;
  }
  try {
    showCurrent(await invoke('load_widget_image', {}));
  } catch (error) {
    status.textContent = errorText(error);
  }
}

// ---- choices --------------------------------------------------------------------------------

function renderPets() {
  const grid = $('pets');
  for (const pet of PETS) {
    for (const level of LEVELS) {
      const url = `/native/pets/${pet.key}-${level}.webp`;
      const button = document.createElement('button');
      button.type = 'button';
      const img = document.createElement('img');
      img.src = url;
      img.alt = '';
      img.loading = 'lazy';
      const label = document.createElement('span');
      label.textContent = `${pet.name} · ${level}级`;
      button.append(img, label);
      button.addEventListener('click', () => openCrop(url));
      grid.append(button);
    }
  }
}

$('choose-file').addEventListener('click', () => $('file-input').click());
$('file-input').addEventListener('change', (event) => {
  const file = event.target.files && event.target.files[0];
  event.target.value = '';
  if (!file) return;
  if (!file.type.startsWith('image/')) {
    status.textContent = '请选择图片文件';
    return;
  }
  openCrop(URL.createObjectURL(file), true);
});

// ---- crop dialog ----------------------------------------------------------------------------

const crop = { image: null, zoom: 1, offsetX: 0, offsetY: 0, objectUrl: null };

function releaseObjectUrl() {
  if (crop.objectUrl) URL.revokeObjectURL(crop.objectUrl);
  crop.objectUrl = null;
}

function coverScale(image, size) {
  return Math.max(size / image.naturalWidth, size / image.naturalHeight);
}

// Keeps the picture covering the whole circle: it may move only as far as it overhangs.
function clampOffset() {
  const size = canvas.width;
  const scale = coverScale(crop.image, size) * crop.zoom;
  const spareX = Math.max(0, (crop.image.naturalWidth * scale - size) / 2);
  const spareY = Math.max(0, (crop.image.naturalHeight * scale - size) / 2);
  crop.offsetX = Math.min(spareX, Math.max(-spareX, crop.offsetX));
  crop.offsetY = Math.min(spareY, Math.max(-spareY, crop.offsetY));
}

// Draws the placed picture onto a square context of any size, scaled from the preview's size.
function drawPlaced(context, size) {
  const factor = size / canvas.width;
  const scale = coverScale(crop.image, canvas.width) * crop.zoom * factor;
  const width = crop.image.naturalWidth * scale;
  const height = crop.image.naturalHeight * scale;
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(
    crop.image,
    size / 2 - width / 2 + crop.offsetX * factor,
    size / 2 - height / 2 + crop.offsetY * factor,
    width,
    height,
  );
}

function drawPreview() {
  const context = canvas.getContext('2d');
  const size = canvas.width;
  context.clearRect(0, 0, size, size);
  if (!crop.image) return;
  drawPlaced(context, size);
  // Shade what falls outside the circle.
  context.save();
  context.fillStyle = 'rgba(20, 28, 38, 0.55)';
  context.beginPath();
  context.rect(0, 0, size, size);
  context.arc(size / 2, size / 2, size / 2 - 2, 0, Math.PI * 2, true);
  context.fill('evenodd');
  context.strokeStyle = '#ffffff';
  context.lineWidth = 2;
  context.beginPath();
  context.arc(size / 2, size / 2, size / 2 - 2, 0, Math.PI * 2);
  context.stroke();
  context.restore();
}

// `ownsUrl`: the URL is an object URL of a local file, released when the picture is done with.
async function openCrop(url, ownsUrl = false) {
  status.textContent = '';
  const image = new Image();
  image.src = url;
  let readable = true;
  try {
    await image.decode();
  } catch {
    readable = false;
  }
  if (!readable || !image.naturalWidth || !image.naturalHeight) {
    if (ownsUrl) URL.revokeObjectURL(url);
    status.textContent = '无法读取这张图片，请换一张试试';
    return;
  }
  releaseObjectUrl();
  if (ownsUrl) crop.objectUrl = url;
  crop.image = image;
  crop.zoom = 1;
  crop.offsetX = 0;
  crop.offsetY = 0;
  zoomInput.value = '1';
  cropError.textContent = '';
  saveButton.disabled = false;
  drawPreview();
  if (!dialog.open) dialog.showModal();
  prepareEncoder().catch(() => {}); // warm up while the user places the picture
}

function setZoom(zoom) {
  crop.zoom = Math.min(MAX_ZOOM, Math.max(1, zoom));
  zoomInput.value = String(crop.zoom);
  clampOffset();
  drawPreview();
}

zoomInput.addEventListener('input', () => setZoom(Number(zoomInput.value)));
canvas.addEventListener('wheel', (event) => {
  event.preventDefault();
  setZoom(crop.zoom * (event.deltaY < 0 ? 1.08 : 1 / 1.08));
}, { passive: false });

let panning = null;
canvas.addEventListener('pointerdown', (event) => {
  if (!crop.image || event.button !== 0) return;
  const rect = canvas.getBoundingClientRect();
  panning = { id: event.pointerId, x: event.clientX, y: event.clientY, ratio: canvas.width / rect.width };
  canvas.setPointerCapture(event.pointerId);
});
canvas.addEventListener('pointermove', (event) => {
  if (!panning || event.pointerId !== panning.id) return;
  crop.offsetX += (event.clientX - panning.x) * panning.ratio;
  crop.offsetY += (event.clientY - panning.y) * panning.ratio;
  panning.x = event.clientX;
  panning.y = event.clientY;
  clampOffset();
  drawPreview();
});
for (const type of ['pointerup', 'pointercancel']) {
  canvas.addEventListener(type, () => { panning = null; });
}

$('crop-cancel').addEventListener('click', () => dialog.close());
dialog.addEventListener('close', () => {
  crop.image = null;
  releaseObjectUrl();
});

// ---- output ---------------------------------------------------------------------------------

function renderCircle() {
  const output = document.createElement('canvas');
  output.width = OUTPUT_SIZE;
  output.height = OUTPUT_SIZE;
  const context = output.getContext('2d');
  context.beginPath();
  context.arc(OUTPUT_SIZE / 2, OUTPUT_SIZE / 2, OUTPUT_SIZE / 2, 0, Math.PI * 2);
  context.clip();
  drawPlaced(context, OUTPUT_SIZE);
  return output;
}

function bytesToBase64(bytes) {
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) {
    binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
  }
  return btoa(binary);
}

async function circleAsWebpDataUrl() {
  const output = renderCircle();
  let encoderReady = true;
  try {
    await prepareEncoder();
  } catch (error) {
    console.warn('WebP encoder unavailable, trying the canvas', error);
    encoderReady = false;
  }
  if (encoderReady) {
    const pixels = output.getContext('2d').getImageData(0, 0, OUTPUT_SIZE, OUTPUT_SIZE);
    const bytes = await encodeWebp(pixels, Math.round(WEBP_QUALITY * 100));
    return DATA_URL_PREFIX + bytesToBase64(bytes);
  }
  // Some engines write PNG whatever type is asked for; such a picture must not be sent.
  const dataUrl = output.toDataURL('image/webp', WEBP_QUALITY);
  if (!dataUrl.startsWith(DATA_URL_PREFIX)) throw new Error('无法生成 WebP 图片，请重新安装客户端后再试');
  return dataUrl;
}

saveButton.addEventListener('click', async () => {
  if (!crop.image) return;
  saveButton.disabled = true;
  cropError.textContent = '';
  try {
    const imageData = await circleAsWebpDataUrl();
    if (imageData.length > MAX_DATA_URL_BYTES) throw new Error('图片过大，请放大裁剪区域后再试');
    await invoke('save_widget_image', { imageData });
    showCurrent(imageData);
    dialog.close();
    status.textContent = '已更换悬浮窗图片';
  } catch (error) {
    cropError.textContent = `保存失败：${errorText(error)}`;
  } finally {
    saveButton.disabled = false;
  }
});

// The client pushes nothing to this page; refresh the current picture whenever it is shown again.
document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') loadCurrent();
});

renderPets();
loadCurrent();
