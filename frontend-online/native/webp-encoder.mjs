// WebP encoding for the widget picture. WebKitGTK's canvas ignores "image/webp" and writes PNG, so
// the picture goes through libwebp compiled to WebAssembly (vendored from @jsquash/webp). The
// WebAssembly is fetched and compiled here rather than by the module's own loader, which would
// depend on the file being served as application/wasm.

const VENDOR = new URL('../vendor/jsquash-webp/', import.meta.url);

let encoderPromise = null;

async function loadEncoder() {
  const [{ default: factory }, { defaultOptions }] = await Promise.all([
    import(new URL('webp_enc.js', VENDOR).href),
    import(new URL('meta.js', VENDOR).href),
  ]);
  const response = await fetch(new URL('webp_enc.wasm', VENDOR));
  if (!response.ok) throw new Error(`WebP 编码器载入失败（${response.status}）`);
  const compiled = await WebAssembly.compile(await response.arrayBuffer());
  const module = await new Promise((resolve, reject) => {
    factory({
      noInitialRun: true,
      instantiateWasm(imports, done) {
        WebAssembly.instantiate(compiled, imports).then(done, reject);
        return {};
      },
    }).then(resolve, reject);
  });
  return { module, defaultOptions };
}

// Resolves once the encoder is usable; rejects when its files cannot be loaded. A failed load is
// not cached, so a later attempt tries again.
export function prepareEncoder() {
  if (!encoderPromise) {
    encoderPromise = loadEncoder().catch((error) => {
      encoderPromise = null;
      throw error;
    });
  }
  return encoderPromise;
}

// ImageData (RGBA) to WebP bytes; quality 0 to 100.
export async function encodeWebp(imageData, quality) {
  const { module, defaultOptions } = await prepareEncoder();
  const result = module.encode(imageData.data, imageData.width, imageData.height, { ...defaultOptions, quality });
  if (!result || result.length === 0) throw new Error('WebP 编码失败');
  return new Uint8Array(result);
}
