// The page's redraw in two builds of its WebAssembly module, pair by pair:
// qv_render of a 1920x1080 picture for a change of the curve slider, in the
// views the page offers. Prints, per view, the median time of each module and
// the median of the ratios A/B taken run by run (stays meaningful while the
// machine's speed drifts).
//
// Usage: node bench/web_redraw_bench.mjs A/qv_wasm.js B/qv_wasm.js [runs]
import fs from 'node:fs';
import vm from 'node:vm';

async function load(file) {
  vm.runInThisContext(fs.readFileSync(file, 'utf8'));
  return globalThis.createQvModule({});  // the next file's script replaces the global
}

const [fileA, fileB, runsText] = process.argv.slice(2);
const runs = Number(runsText ?? 21);
const modules = [await load(fileA), await load(fileB)];

// The same picture in both: gray areas, near-gray areas and colours.
const width = 1920, height = 1080;
for (const wasm of modules) {
  const at = wasm._qv_picture_buffer(width, height);
  let seed = 7;
  const next = () => (seed = (Math.imul(seed, 1103515245) + 12345) >>> 0) >>> 24;
  for (let i = 0; i < width * height; ++i) {
    const g = next(), kind = (i >> 6) % 3;
    const p = at + 4 * i;
    wasm.HEAPU8[p] = kind === 0 ? g : kind === 1 ? Math.min(255, g + (next() & 7)) : next();
    wasm.HEAPU8[p + 1] = kind === 2 ? next() : g;
    wasm.HEAPU8[p + 2] = kind === 2 ? next() : g;
    wasm.HEAPU8[p + 3] = 255;
  }
  wasm._qv_picture_loaded(0);
}

// Both must draw the same bytes, or the comparison means nothing.
function render(wasm, view, checks, curve) {
  const values = wasm._qv_malloc(7 * 4);
  wasm.HEAP32.set([curve, 50, 10, ...checks], values >> 2);
  const t0 = performance.now();
  const at = wasm._qv_render(view, values, values + 12);
  const ms = performance.now() - t0;
  wasm._qv_free(values);
  return { at, ms };
}

const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
for (const [name, view, checks] of [['result, boxes off', 1, [0, 0, 0, 0]], ['mask', 2, [0, 0, 0, 0]],
                                    ['result, make gray', 1, [0, 1, 0, 0]], ['original | mask', 3, [0, 0, 0, 0]]]) {
  const bytes = (view === 3 ? 2 : 1) * width * height * 4;
  const drawn = modules.map((wasm) => {
    const { at } = render(wasm, view, checks, 37);  // memory may have grown: view the heap afresh
    return wasm.HEAPU8.slice(at, at + bytes);
  });
  if (!drawn[0].every((b, i) => b === drawn[1][i])) console.log(`${name}: THE MODULES DRAW DIFFERENT BYTES`);
  const times = [[], []], ratios = [];
  for (let run = 0; run < runs; ++run) {
    const pair = modules.map((wasm) => render(wasm, view, checks, 40 + run).ms);
    pair.forEach((ms, k) => times[k].push(ms));
    ratios.push(pair[0] / pair[1]);
  }
  console.log(`${name}: A ${median(times[0]).toFixed(1)} ms, B ${median(times[1]).toFixed(1)} ms, ` +
              `A/B ${median(ratios).toFixed(3)} (${Math.min(...ratios).toFixed(3)} .. ${Math.max(...ratios).toFixed(3)})`);
}
