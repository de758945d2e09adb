// The one road from a page to the desktop client: window.__WRENHOLM__.core.invoke(name, args),
// which resolves with the command's JSON answer or rejects with its plain error text. In a plain
// browser there is no bridge; calls then reject with a calm text that pages can show as it is.

export const NO_BRIDGE_TEXT = '请在萤石课苑桌面客户端中打开此页面';

export function hasBridge() {
  const core = window.__WRENHOLM__ && window.__WRENHOLM__.core;
  return !!core && typeof core.invoke === 'function';
}

export function invoke(name, args = {}) {
  if (!hasBridge()) return Promise.reject(NO_BRIDGE_TEXT);
  try {
    return Promise.resolve(window.__WRENHOLM__.core.invoke(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// Native rejections are plain texts; script errors carry a message.
export function errorText(error) {
  if (error == null) return '未知错误';
  if (typeof error === 'string') return error;
  if (typeof error.message === 'string' && error.message) return error.message;
  return String(error);
}
