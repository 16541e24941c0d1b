// The WebAssembly module against the native library, under node:
//   QV_WASM_JS     the module (qv_wasm.js)
//   QV_WEB_NATIVE  qv_web_native, built from native_frames.cpp
//   QV_REFERENCE   tests/reference/thresholds.txt (mpmath)
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

async function loadModule() {
  vm.runInThisContext(fs.readFileSync(env('QV_WASM_JS'), 'utf8'));
  return globalThis.createQvModule({});
}

const wasm = await loadModule();

// Deterministic generator (mulberry32); the seed is printed with any failure.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function readReference() {
  const triples = [];
  const tables = [];
  for (const line of fs.readFileSync(env('QV_REFERENCE'), 'utf8').split('\n')) {
    if (!line.trim() || line.startsWith('#')) continue;
    const [head, body] = line.split(':');
    triples.push(head.trim().split(/\s+/).map(Number));
    const steps = body.trim().split(/\s+/).map(Number);
    const table = new Int32Array(4096);
    let v = 0;
    steps.forEach((d, i) => { v = i === 0 ? d : v + d; table[i] = v; });
    tables.push(table);
  }
  return { triples, tables };
}

function nativeTables(triples) {
  const out = execFileSync(env('QV_WEB_NATIVE'), ['tables'], {
    input: triples.map((t) => t.join(' ')).join('\n') + '\n',
    maxBuffer: 1 << 28,
  });
  assert.equal(out.length, triples.length * 4096 * 4);
  return triples.map((_, i) => new Int32Array(out.buffer, out.byteOffset + i * 4096 * 4, 4096));
}

function wasmTable(triple) {
  const sliders = wasm._qv_malloc(triple.length * 4);
  new Int32Array(wasm.HEAPU8.buffer).set(triple, sliders >> 2);
  const at = wasm._qv_thresholds(sliders);
  wasm._qv_free(sliders);
  return new Int32Array(wasm.HEAPU8.buffer, at, 4096).slice();
}

function firstDifference(a, b) {
  for (let i = 0; i < Math.max(a.length, b.length); ++i) if (a[i] !== b[i]) return i;
  return -1;
}

test('tables equal the reference and the native library for the reference triples', () => {
  const { triples, tables } = readReference();
  assert.ok(triples.length > 0);
  const native = nativeTables(triples);
  triples.forEach((triple, i) => {
    const t = wasmTable(triple);
    assert.equal(firstDifference(t, tables[i]), -1, `reference, sliders ${triple}`);
    assert.equal(firstDifference(t, native[i]), -1, `native, sliders ${triple}`);
  });
});

test('tables equal the native library over the slider ranges and beyond', () => {
  const seed = 20261214;
  const next = random(seed);
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const triples = [];
  for (let curve = 0; curve <= 100; ++curve) triples.push([curve, 50, 10]);
  for (let k = 0; k < 200; ++k) triples.push([int(0, 100), int(0, 100), int(-500, 500)]);
  triples.push([-2147483648, 2147483647, -2147483648], [2147483647, 100, 2147483647], [-1000, -50, 0], [1000, 7, 3]);
  const native = nativeTables(triples);
  triples.forEach((triple, i) => {
    assert.equal(firstDifference(wasmTable(triple), native[i]), -1, `sliders ${triple}, seed ${seed}`);
  });
});

// Frames of random sizes and pitches with pixels near the thresholds, far
// from them and anywhere in int16, under every combination of the boxes.
function makeFrames(seed) {
  const next = random(seed);
  const int = (lo, hi) => lo + Math.floor(next() * (hi - lo + 1));
  const sliderSets = [[50, 50, 10], [0, 50, 10], [100, 100, 500], [25, 33, -7], [50, 0, 10], [int(0, 100), int(0, 100), int(-500, 500)]];
  const frames = [];
  for (const sliders of sliderSets) {
    const table = wasmTable(sliders);
    for (let boxes = 0; boxes < 16; ++boxes) {
      for (let k = 0; k < 3; ++k) {
        const width = int(1, 70), height = int(1, 12), pitch = width + int(0, 5);
        const checks = [0, 1, 2, 3].map((b) => ((boxes >> b) & 1 ? 1 : [0, 0, 2, -1][int(0, 3)]));
        const pixels = new Int16Array(pitch * height * 3);
        for (let i = 0; i < pitch * height; ++i) {
          const kind = next();
          let y, cb, cr;
          if (kind < 0.6) {  // at the threshold for the pixel's luma, give or take one
            y = int(0, 4095);
            const m = Math.max(0, Math.min(32767, table[y] + int(-1, 1)));
            cb = (next() < 0.5 ? -1 : 1) * m;
            cr = int(-m, m);
            if (next() < 0.5) [cb, cr] = [cr, cb];
          } else if (kind < 0.9) {
            y = int(0, 4095); cb = int(-2100, 2100); cr = int(-2100, 2100);
          } else {
            y = int(-32768, 32767); cb = int(-32768, 32767); cr = int(-32768, 32767);
          }
          pixels.set([y, cb, cr], i * 3);
        }
        frames.push({ width, height, pitch, sliders, checks, pixels });
      }
    }
  }
  return frames;
}

function nativeFrames(frames) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-web-'));
  try {
    const parts = [];
    for (const f of frames) {
      parts.push(Buffer.from(new Int32Array([f.width, f.height, f.pitch, ...f.sliders, ...f.checks]).buffer));
      parts.push(Buffer.from(f.pixels.buffer));
    }
    fs.writeFileSync(path.join(dir, 'in'), Buffer.concat(parts));
    execFileSync(env('QV_WEB_NATIVE'), ['frames', path.join(dir, 'in'), path.join(dir, 'out')]);
    const out = fs.readFileSync(path.join(dir, 'out'));
    let at = 0;
    return frames.map((f) => {
      const bytes = f.pixels.length * 2;
      const p = new Int16Array(out.buffer.slice(out.byteOffset + at, out.byteOffset + at + bytes));
      at += bytes;
      return p;
    });
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function wasmFrame(f) {
  const bytes = f.pixels.length * 2;
  const pixels = wasm._qv_malloc(bytes + 6);
  const values = wasm._qv_malloc(7 * 4);
  try {
    new Int16Array(wasm.HEAPU8.buffer, pixels, f.pixels.length).set(f.pixels);
    new Int32Array(wasm.HEAPU8.buffer, values, 7).set([...f.sliders, ...f.checks]);
    assert.equal(wasm._qv_process_frame(pixels, f.width, f.height, f.pitch, values, values + 12), 1);
    return new Int16Array(wasm.HEAPU8.buffer, pixels, f.pixels.length).slice();
  } finally {
    wasm._qv_free(pixels);
    wasm._qv_free(values);
  }
}

for (const [kernel, name] of [[0, 'plain loop'], [1, 'SSE2 kernel on WebAssembly SIMD']]) {
  test(`frames equal the native library's, every box combination (${name})`, () => {
    assert.equal(wasm._qv_select_kernel(kernel), 1);
    for (const seed of [1, 2, 3]) {
      const frames = makeFrames(seed);
      const native = nativeFrames(frames);
      frames.forEach((f, i) => {
        const got = wasmFrame(f);
        const at = firstDifference(got, native[i]);
        assert.equal(at, -1, `seed ${seed}, frame ${i} (${f.width}x${f.height} pitch ${f.pitch}, sliders ${f.sliders}, ` +
          `checks ${f.checks}): value ${at} is ${got[at]}, native ${native[i][at]}`);
      });
    }
  });
}

// The parameter table the page builds its controls from: the filter's sliders
// and boxes with their labels, ranges and defaults, then the matrix option.
test('qv_parameters_json describes the sliders, the boxes and the matrix in order', () => {
  const params = JSON.parse(wasm.UTF8ToString(wasm._qv_parameters_json())).filter((p) => p.kind !== 'preset');
  const rows = params.map((p) => [p.kind, p.name, p.label, p.min, p.max, p.default]);
  assert.deepEqual(rows, [
    ['slider', 'curve', 'カーブ', 0, 100, 50],
    ['slider', 'strength', '強さ', 0, 100, 50],
    ['slider', 'tolerance', '許容', -500, 500, 10],
    ['check', 'non-gray white', '灰色以外白', 0, 1, 0],
    ['check', 'make gray', '灰色化', 0, 1, 0],
    ['check', 'gray black', '灰色部分黒', 0, 1, 0],
    ['check', 'check mode', '確認モード', 0, 1, 0],
    ['option', 'BT.709', null, 0, 1, 0],
  ]);
  for (const p of params) assert.ok(p.help.length > 10, p.name);
});

// The presets follow the parameters: every slider and box value, in the
// table's order, written out here from what each preset is meant to do.
test('qv_parameters_json lists the presets with their values', () => {
  const presets = JSON.parse(wasm.UTF8ToString(wasm._qv_parameters_json())).filter((p) => p.kind === 'preset');
  assert.deepEqual(presets.map((p) => [p.name, p.values]), [
    ['mask', [50, 50, 10, 1, 0, 1, 0]],
    ['strict-mask', [50, 30, 0, 1, 0, 1, 0]],
    ['make-gray', [50, 50, 10, 0, 1, 0, 0]],
    ['gray-black', [50, 50, 10, 0, 0, 1, 0]],
    ['check-chart', [50, 50, 10, 1, 0, 1, 1]],
  ]);
  for (const p of presets) assert.ok(p.title.length > 3 && p.label.length > 1 && p.help.length > 10, p.name);
});
