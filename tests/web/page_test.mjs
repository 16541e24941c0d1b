// The tuning page in headless Chromium, driven with real input events, its
// canvas compared byte for byte with qv-gray apply on the same PNG.
//   QV_WEB_DIR       the built page (index.html, qv_wasm.js, ...)
//   QV_GRAY          qv-gray;  QV_GRAY_PLUGIN  the plug-in it loads
//   QV_FFMPEG        ffmpeg, which makes the test pictures and decodes PNGs
//   QV_FREI0R_DIR    the folder of the frei0r plug-in qv_gray.so (the copied ffmpeg line)
//   QV_CHROMIUM      the browser (default /usr/bin/chromium)
//   QV_DESCRIPTIONS_DIR  the panels' descriptions the build made (Kdenlive's XML, OBS's texts)
//   QV_WEB_SCREENSHOT  when set, a screenshot of the page is written there
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { exifSegment, pngFile, withExifOrientation, withSegments } from './test_files.mjs';

const env = (name, fallback) => {
  const v = process.env[name] || fallback;
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-page-'));
const file = (name) => path.join(dir, name);
let browser;
let page;
// Every wait ends as soon as the page gets there; this limit is for a page that
// never does, far beyond what a slow build on a busy machine takes.
const patience = 300000;

function ffmpeg(...args) {
  execFileSync(env('QV_FFMPEG'), ['-v', 'error', '-y', ...args]);
}

// A PNG's samples as RGBA bytes (alpha 255 for RGB), decoded by ffmpeg.
function pngRgba(png) {
  return execFileSync(env('QV_FFMPEG'), ['-v', 'error', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'rgba', '-'],
    { maxBuffer: 1 << 28 });
}

function qvGray(...args) {
  execFileSync(env('QV_GRAY'), ['--plugin', env('QV_GRAY_PLUGIN'), ...args]);
}

// qv-gray apply on png with the sliders and options; the result as RGBA.
function applied(png, sliders, options) {
  const out = file(`applied-${Math.random().toString(36).slice(2)}.png`);
  qvGray('apply', png, out, '--curve', String(sliders[0]), '--strength', String(sliders[1]),
    '--tolerance', String(sliders[2]), ...options);
  return pngRgba(out);
}

// An 8-bit RGB PNG of one gray level.
function grayPng(width, height) {
  const rows = Buffer.alloc((1 + width * 3) * height, 128);
  for (let r = 0; r < height; ++r) rows[r * (1 + width * 3)] = 0;  // filter type none
  return pngFile(width, height, 8, 2, rows);
}

// A 16-bit RGB PNG of random colours near gray, where the low byte of each
// sample decides some verdicts, rows with every filter type.
function deepPng(width, height, seed) {
  let state = seed;
  const random = () => { state = (state * 1103515245 + 12345) >>> 0; return state >>> 8; };
  const stride = 1 + width * 6;
  const rows = Buffer.alloc(stride * height);
  for (let r = 0; r < height; ++r) {
    for (let i = 0; i < width; ++i) {
      const base = random() % 65536, spread = 40 + (random() % 1800);
      for (let c = 0; c < 3; ++c) rows.writeUInt16BE(Math.max(0, Math.min(65535, base + (random() % (2 * spread)) - spread)), r * stride + 1 + i * 6 + c * 2);
    }
  }
  // Filter the rows (sub, up, average, Paeth, none in turn), as an encoder would.
  const out = Buffer.alloc(rows.length);
  for (let r = 0; r < height; ++r) {
    const type = r % 5 === 4 ? 0 : (r % 5) + 1;
    out[r * stride] = type;
    for (let k = 1; k < stride; ++k) {
      const x = rows[r * stride + k], a = k > 6 ? rows[r * stride + k - 6] : 0;
      const b = r > 0 ? rows[(r - 1) * stride + k] : 0, c = r > 0 && k > 6 ? rows[(r - 1) * stride + k - 6] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][type];
      out[r * stride + k] = (x - predictor) & 255;
    }
  }
  return pngFile(width, height, 16, 2, out);
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return `byte ${i} (pixel ${i >> 2}): ${a[i]} against ${b[i]}`;
  return null;
}

// Several PNGs as RGBA, decoded by one ffmpeg run (it is slow to start).
function pngsRgba(pngs) {
  const raws = pngs.map((_, i) => file(`decoded-${i}.raw`));
  execFileSync(env('QV_FFMPEG'), ['-v', 'error', '-y', ...pngs.flatMap((p) => ['-i', p]),
    ...pngs.flatMap((_, i) => ['-map', `${i}`, '-f', 'rawvideo', '-pix_fmt', 'rgba', raws[i]])]);
  return raws.map((r) => fs.readFileSync(r));
}

// A PNG the page made for download (8-bit RGBA, every row of filter type
// none, as its encoder writes them; the encoder is checked against ffmpeg in
// picture_file_test.mjs) as RGBA.
function pngBase64Rgba(b64) {
  const png = Buffer.from(b64, 'base64');
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20);
  assert.deepEqual([...png.subarray(24, 29)], [8, 6, 0, 0, 0]);
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = zlib.inflateSync(Buffer.concat(idat));
  const out = Buffer.alloc(width * height * 4);
  for (let r = 0; r < height; ++r) {
    assert.equal(rows[r * (1 + width * 4)], 0);
    rows.copy(out, r * width * 4, r * (1 + width * 4) + 1, (r + 1) * (1 + width * 4));
  }
  return out;
}

// The whole result or mask as the download buttons give it, as RGBA.
async function exported(kind) {
  return pngBase64Rgba(await page.evaluate((k) => window.qvExport(k), kind));
}

// The screen: the view canvas's bytes and, for each canvas column and row,
// the view's column and row it shows (-1: none). In the side-by-side and
// divider views, columns from the picture's width on show the mask.
async function screen() {
  const { width, height, data, cols, rows } = await page.evaluate(() => {
    const c = document.getElementById('view');
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    const map = window.qvShownMap();
    return { width: c.width, height: c.height, data: btoa(s), cols: Array.from(map.cols), rows: Array.from(map.rows) };
  });
  return { width, height, bytes: Buffer.from(data, 'base64'), cols, rows };
}

// Compares every canvas pixel with the pixel of the expected views it shows:
// views[0] (the picture's columns) and views[1] (from pictureWidth on).
function screenDifference(shown, pictureWidth, views) {
  const { width, bytes, cols, rows } = shown;
  let compared = 0;
  for (let j = 0; j < rows.length; ++j) {
    for (let i = 0; i < cols.length; ++i) {
      const o = (j * width + i) * 4;
      if (cols[i] < 0 || rows[j] < 0) {
        if (bytes[o + 3] !== 0) return `canvas (${i}, ${j}) outside the picture is drawn`;
        continue;
      }
      const half = cols[i] >= pictureWidth ? 1 : 0;
      const x = cols[i] - half * pictureWidth;
      const e = (rows[j] * pictureWidth + x) * 4;
      for (let k = 0; k < 4; ++k) {
        if (bytes[o + k] !== views[half][e + k]) {
          return `canvas (${i}, ${j}) showing (${x}, ${rows[j]}) of view ${half}: byte ${k} ${bytes[o + k]} against ${views[half][e + k]}`;
        }
      }
      compared += 1;
    }
  }
  return compared > 0 ? null : 'no picture pixel on the canvas';
}

const renders = () => page.evaluate(() => window.qvStats.renders);

// Runs action (real input events), then waits for the redraw it causes.
async function andRedraw(action) {
  const n = await renders();
  await action();
  await settled(n);
}

// Waits for a redraw after the n-th that shows the controls as they stand.
async function settled(n) {
  await page.waitForFunction((k) => window.qvStats.renders > k && window.qvStats.drawn === window.qvSettings(),
    { timeout: patience }, n);
}

const sliders = () => page.evaluate(() => ['curve', 'strength', 'tolerance'].map((id) => Number(document.getElementById(id).value)));

async function clickSelector(selector) {
  const handle = await page.$(selector);
  await handle.click();
}

async function chooseView(value) {
  const checked = await page.$eval(`input[name=view][value="${value}"]`, (e) => e.checked);
  if (!checked) await andRedraw(() => clickSelector(`input[name=view][value="${value}"]`));
}

// Sets the check boxes to on (ids listed) and off (all others), by clicking.
async function setBoxes(on) {
  for (const id of ['nonGrayWhite', 'makeGray', 'grayBlack', 'checkMode', 'bt709']) {
    const checked = await page.$eval(`#${id}`, (e) => e.checked);
    if (checked !== on.includes(id)) await andRedraw(() => page.click(`label:has(> #${id})`));
  }
}

async function upload(png) {
  const n = await renders();
  const input = await page.$('#file');
  await input.uploadFile(png);
  await page.waitForFunction((name) => window.qvStats.picture === name, { timeout: patience }, path.basename(png));
  await settled(n);
}

async function pressKeys(id, key, times) {
  await page.focus(`#${id}`);
  for (let i = 0; i < times; ++i) await andRedraw(() => page.keyboard.press(key));
}

// Drops files on the page one after the other, at once.
async function drop(names) {
  const files = names.map((n) => ({ name: n, b64: fs.readFileSync(file(n)).toString('base64') }));
  await page.evaluate((list) => {
    for (const f of list) {
      const bytes = Uint8Array.from(atob(f.b64), (c) => c.charCodeAt(0));
      const dropped = new DataTransfer();
      dropped.items.add(new File([bytes], f.name, { type: f.name.endsWith('.jpg') ? 'image/jpeg' : 'image/png' }));
      document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
    }
  }, files);
}

before(async () => {
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=160x120', '-frames:v', '1', '-pix_fmt', 'rgb24', file('small.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=96x64', '-frames:v', '1', '-vf', 'hue=h=60', '-pix_fmt', 'rgb24', file('other.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=1000x562', '-frames:v', '1', '-vf', 'hue=h=30:s=0.4', '-pix_fmt', 'rgb24', file('odd.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=1920x1080', '-frames:v', '1', '-pix_fmt', 'rgb24', file('hd.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=64x48', '-frames:v', '1', file('photo.jpg'));
  // Odd sides, chroma halved both ways (the decoder's upsampling at the edges).
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=68x42', '-vf', 'format=rgb24,crop=67:41', '-pix_fmt', 'yuvj420p', '-frames:v', '1',
    file('odd.jpg'));
  fs.copyFileSync(file('odd.jpg'), file('odd-canvas.jpg'));
  for (let o = 2; o <= 8; ++o) fs.writeFileSync(file(`turned-${o}.jpg`), withExifOrientation(fs.readFileSync(file('odd.jpg')), o));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=3000x2000', '-frames:v', '1', '-pix_fmt', 'rgb24', '-compression_level', '1', file('big.png'));
  // Grain makes it slow to inflate, as a photograph is.
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=4000x2500,noise=alls=12:allf=u', '-frames:v', '1', '-pix_fmt', 'rgb24', file('grainy.png'));
  const broken = fs.readFileSync(file('small.png')).subarray(0, 200);  // signature and header, then cut off
  fs.writeFileSync(file('broken.png'), broken);
  fs.writeFileSync(file('text.png'), 'not a picture\n');
  fs.writeFileSync(file('empty.jpg'), '');
  fs.writeFileSync(file('too-wide.png'), grayPng(16001, 2));  // wider than ffmpeg makes them
  // 20000 x 20000 in its header, with image data that is no deflate stream:
  // only a page that reads the size before decoding names the size.
  fs.writeFileSync(file('huge.png'), pngFile(20000, 20000, 8, 2, null, { idat: Buffer.from('garbage') }));
  // A JPEG whose frame header comes after an application segment.
  const jpeg = fs.readFileSync(file('photo.jpg'));
  const app = Buffer.concat([Buffer.from([0xff, 0xe1, 0x00, 0x12]), Buffer.alloc(16, 7)]);
  const hugeJpeg = Buffer.concat([jpeg.subarray(0, 2), app, jpeg.subarray(2)]);
  for (let i = 2; i + 9 < hugeJpeg.length; ++i) {
    if (hugeJpeg[i] === 0xff && hugeJpeg[i + 1] === 0xc0) { hugeJpeg.writeUInt16BE(9000, i + 5); hugeJpeg.writeUInt16BE(9000, i + 7); break; }
  }
  fs.writeFileSync(file('huge.jpg'), hugeJpeg);
  fs.writeFileSync(file('deep.png'), deepPng(96, 80, 7));
  ffmpeg('-i', file('deep.png'), '-pix_fmt', 'rgb24', file('near-gray.png'));
  qvGray('--out-dir', dir);  // writes test-picture.png among others
  fs.mkdirSync(file('out'));
  fs.copyFileSync(file('test-picture.png'), file('out/test-picture.png'));
  // qv-gray as the copied line calls it: on PATH, finding its plug-in.
  fs.mkdirSync(file('bin'));
  fs.writeFileSync(file('bin/qv-gray'), `#!/bin/sh\nexec '${env('QV_GRAY')}' --plugin '${env('QV_GRAY_PLUGIN')}' "$@"\n`, { mode: 0o755 });
  fs.symlinkSync(env('QV_FFMPEG'), file('bin/ffmpeg'));

  browser = await puppeteer.launch({
    executablePath: env('QV_CHROMIUM', '/usr/bin/chromium'),
    headless: true,
    protocolTimeout: patience,
    args: ['--no-sandbox', '--disable-gpu', '--window-size=1600,1000'],
    defaultViewport: { width: 1600, height: 1000 },
  });
  page = await browser.newPage();
  page.setDefaultTimeout(patience);
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(pathToFileURL(path.join(env('QV_WEB_DIR'), 'index.html')).href);
  await page.waitForFunction(() => window.qvReady === true && window.qvStats.renders > 0, { timeout: patience });
  assert.deepEqual(errors, []);
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('before a picture is chosen, the built-in test picture is shown beside its mask', async () => {
  const shown = await screen();
  const original = pngRgba(file('test-picture.png'));
  const mask = applied(file('test-picture.png'), [50, 50, 10], ['--mask']);
  assert.equal(screenDifference(shown, 512, [original, mask]), null);
  assert.ok(shown.cols.includes(0) && shown.cols.includes(1023), 'the whole of both pictures fits');
});

test('the mask of a chosen PNG equals qv-gray apply --mask after mouse and keyboard moves', async () => {
  await upload(file('small.png'));
  await chooseView(2);
  // Mouse: a click on the curve slider's track, and a drag of the strength slider's thumb.
  const curve = await (await page.$('#curve')).boundingBox();
  await andRedraw(() => page.mouse.click(curve.x + curve.width * 0.8, curve.y + curve.height / 2));
  const strength = await (await page.$('#strength')).boundingBox();
  await andRedraw(async () => {
    await page.mouse.move(strength.x + strength.width / 2, strength.y + strength.height / 2);
    await page.mouse.down();
    await page.mouse.move(strength.x + strength.width * 0.3, strength.y + strength.height / 2, { steps: 5 });
    await page.mouse.up();
  });
  // Keyboard: tolerance down by five steps; then its number box typed into.
  await pressKeys('tolerance', 'ArrowLeft', 5);
  assert.equal((await sliders())[2], 5);
  await page.click('#tolerance-value', { clickCount: 3 });
  await andRedraw(() => page.keyboard.type('-37'));
  const s = await sliders();
  assert.ok(s[0] > 70, `curve ${s[0]}`);
  assert.ok(s[1] < 40, `strength ${s[1]}`);
  assert.equal(s[2], -37);

  const mask = applied(file('small.png'), s, ['--mask']);
  assert.equal(screenDifference(await screen(), 160, [mask]), null);
  assert.equal(firstDifference(await exported('mask'), mask), null);
});

// Each row: boxes clicked on, the view, and qv-gray's options for the same.
const boxCases = [
  { on: ['makeGray'], view: 1, options: ['--make-gray'] },
  { on: ['grayBlack'], view: 1, options: ['--gray-black'] },
  { on: ['nonGrayWhite'], view: 1, options: ['--non-gray-white'] },
  { on: ['nonGrayWhite', 'makeGray'], view: 1, options: ['--non-gray-white', '--make-gray'] },
  { on: ['grayBlack', 'makeGray'], view: 1, options: ['--gray-black'] },
  { on: ['checkMode'], view: 2, options: ['--mask', '--check-mode'] },
  { on: ['checkMode', 'makeGray'], view: 1, options: ['--check-mode', '--make-gray'] },
  { on: ['bt709', 'makeGray'], view: 1, options: ['--make-gray', '--matrix', 'bt709'] },
  { on: ['bt709'], view: 2, options: ['--mask', '--matrix', 'bt709'] },
  { on: ['nonGrayWhite', 'grayBlack'], view: 0, options: [] },  // the original view ignores the boxes
];

// The presets menu, made from the module's table: each preset sets every
// slider and box, whatever was set before, and leaves the matrix; the
// result equals qv-gray apply --preset. Above it, the line that says a box
// must be ticked.
test('each preset in the menu gives qv-gray --preset\'s result; the page says a box must be ticked', async () => {
  assert.match(await page.$eval('#tick-a-box', (e) => e.textContent), /tick a box/);
  await upload(file('small.png'));
  await pressKeys('curve', 'Home', 1);
  await pressKeys('tolerance', 'ArrowLeft', 30);
  await setBoxes(['makeGray', 'bt709']);
  await chooseView(1);
  const menu = await page.$$eval('#preset option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(menu.map(([v]) => v), ['', 'mask', 'strict-mask', 'make-gray', 'gray-black', 'check-chart']);
  assert.equal(menu[1][1], 'Two-level mask (二値マスク)');
  const names = menu.slice(1).map(([v]) => v);
  const expectedAll = pngsRgba(names.map((name) => {
    const out = file(`preset-${name}.png`);
    qvGray('apply', file('small.png'), out, '--preset', name, '--matrix', 'bt709');
    return out;
  }));
  for (const [i, name] of names.entries()) {
    await andRedraw(() => page.select('#preset', name));
    assert.equal(await page.$eval('#preset', (e) => e.value), '', name);
    assert.equal(await page.$eval('#bt709', (e) => e.checked), true, name);
    assert.equal(firstDifference(await exported('result'), expectedAll[i]), null, name);
  }
  await setBoxes([]);
});

test('the check boxes and views change what they should, on screen and in the downloads', async () => {
  await upload(file('small.png'));
  await pressKeys('curve', 'Home', 1);
  await pressKeys('curve', 'ArrowRight', 60);
  const s = await sliders();
  const outputs = boxCases.map((c, i) => {
    if (!c.options.length) return file('small.png');
    const out = file(`box-case-${i}.png`);
    qvGray('apply', file('small.png'), out, '--curve', String(s[0]), '--strength', String(s[1]), '--tolerance', String(s[2]), ...c.options);
    return out;
  });
  const expectedAll = pngsRgba(outputs);
  for (const [i, c] of boxCases.entries()) {
    await setBoxes(c.on);
    await chooseView(c.view);
    const expected = expectedAll[i];
    assert.equal(screenDifference(await screen(), 160, [expected]), null, `boxes ${c.on}, view ${c.view}`);
    if (c.view !== 0) assert.equal(firstDifference(await exported(c.view === 1 ? 'result' : 'mask'), expected), null, `${c.on}`);
  }
  await setBoxes([]);
});

test('original | mask side by side, the divider, and zoom and pan show exact pixels', async () => {
  await upload(file('other.png'));
  const s = await sliders();
  const original = pngRgba(file('other.png'));
  const mask = applied(file('other.png'), s, ['--mask']);
  await chooseView(3);
  let shown = await screen();
  assert.equal(screenDifference(shown, 96, [original, mask]), null);
  assert.ok(shown.cols.includes(0) && shown.cols.includes(191));

  await chooseView(4);
  shown = await screen();
  assert.equal(screenDifference(shown, 96, [original, mask]), null);
  const half = shown.cols.length >> 1;
  assert.ok(shown.cols[half - 2] < 96 && shown.cols[half + 2] >= 96, 'original left of the divider, mask right');
  // The divider dragged to a quarter of the width.
  const box = await (await page.$('#view')).boundingBox();
  await andRedraw(async () => {
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 4, box.y + box.height / 2, { steps: 4 });
    await page.mouse.up();
  });
  shown = await screen();
  assert.equal(screenDifference(shown, 96, [original, mask]), null);
  assert.ok(shown.cols[(shown.cols.length >> 2) + 2] >= 96 && shown.cols[(shown.cols.length >> 2) - 2] < 96);

  // 1:1: one picture pixel to one canvas pixel; then panned by a drag.
  await chooseView(2);
  await andRedraw(() => page.click('#zoom-1'));
  shown = await screen();
  const columns = shown.cols.filter((c) => c >= 0);
  assert.deepEqual(columns, Array.from({ length: 96 }, (_, i) => i));
  assert.equal(screenDifference(shown, 96, [mask]), null);
  await upload(file('hd.png'));
  await andRedraw(() => page.click('#zoom-1'));
  const before = (await screen()).cols.find((c) => c >= 0);
  await andRedraw(async () => {
    await page.mouse.move(box.x + 300, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 100, box.y + 100, { steps: 4 });
    await page.mouse.up();
  });
  shown = await screen();
  assert.equal(shown.cols[0], before + 200, 'a 200-pixel drag to the left moves the view 200 pixels');
  const hdMask = applied(file('hd.png'), s, ['--mask']);
  assert.equal(screenDifference(shown, 1920, [hdMask]), null);
  await andRedraw(() => page.click('#zoom-fit'));
  assert.equal(screenDifference(await screen(), 1920, [hdMask]), null);
});

test('the pixel under the pointer: its luma, chroma, threshold and the verdict of the mask', async () => {
  await upload(file('small.png'));
  await chooseView(2);
  await andRedraw(() => page.click('#zoom-fit'));
  const s = await sliders();
  const mask = applied(file('small.png'), s, ['--mask']);
  const box = await (await page.$('#view')).boundingBox();
  const shown = await screen();
  for (const [fx, fy] of [[0.2, 0.3], [0.55, 0.8], [0.9, 0.1]]) {
    await page.mouse.move(box.x + box.width * fx, box.y + box.height * fy);
    const x = shown.cols[Math.floor(box.width * fx)], y = shown.rows[Math.floor(box.height * fy)];
    await page.waitForFunction((px, py) => document.getElementById('readout').textContent.startsWith(`(${px}, ${py})`), {}, x, y);
    const text = await page.$eval('#readout', (e) => e.textContent);
    assert.match(text, /luma \d+, chroma \d+ \(cb -?\d+, cr -?\d+\), threshold -?\d+: (gray|not gray)$/);
    const gray = mask[(y * 160 + x) * 4] === 0;
    assert.equal(text.endsWith(': gray'), gray, text);
  }
});

test('a picture dropped or pasted on the page is taken like a chosen one; the newest choice wins', async () => {
  // The page lights up while a file is dragged over it, and not after.
  const lit = () => page.evaluate(() => document.body.classList.contains('drag-over'));
  await page.evaluate(() => document.getElementById('view').dispatchEvent(new DragEvent('dragenter', { bubbles: true, cancelable: true })));
  assert.equal(await lit(), true);
  await page.evaluate(() => document.getElementById('view').dispatchEvent(new DragEvent('dragleave', { bubbles: true })));
  assert.equal(await lit(), false);
  // Pasted from the clipboard.
  const b64 = fs.readFileSync(file('small.png')).toString('base64');
  await page.evaluate((data) => {
    const pasted = new DataTransfer();
    pasted.items.add(new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], 'image.png', { type: 'image/png' }));
    document.dispatchEvent(new ClipboardEvent('paste', { clipboardData: pasted, bubbles: true, cancelable: true }));
  }, b64);
  await page.waitForFunction(() => window.qvStats.picture === 'pasted.png', { timeout: patience });
  const n = await renders();
  await drop(['other.png']);
  await page.waitForFunction(() => window.qvStats.picture === 'other.png', { timeout: patience });
  await settled(n);
  assert.equal(await lit(), false);
  // A big picture, then at once a small one: the small one stays.
  await drop(['big.png', 'small.png']);
  await page.waitForFunction(() => window.qvStats.picture === 'small.png', { timeout: patience });
  await new Promise((r) => setTimeout(r, 1500));  // longer than the big one takes to decode
  assert.equal(await page.evaluate(() => window.qvStats.picture), 'small.png');
  await drop(['small.png', 'other.png']);
  await page.waitForFunction(() => window.qvStats.picture === 'other.png', { timeout: patience });
  await chooseView(2);
  assert.equal(screenDifference(await screen(), 96, [applied(file('other.png'), await sliders(), ['--mask'])]), null);
});

test('a newer choice stops a PNG decode part way', async () => {
  // The grainy picture takes many tenths to decode; as soon as its first
  // tenth is reported, a small picture is chosen. The big decode must stop:
  // no later tenth, and it never loads.
  const b64 = fs.readFileSync(file('grainy.png')).toString('base64');
  await page.evaluate((data) => { window.qvGrainy = Uint8Array.from(atob(data), (c) => c.charCodeAt(0)); }, b64);
  const small = fs.readFileSync(file('small.png')).toString('base64');
  const serial = await page.evaluate(async (data) => {
    const dropOne = (bytes, name) => {
      const dropped = new DataTransfer();
      dropped.items.add(new File([bytes], name, { type: 'image/png' }));
      document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
    };
    window.qvStats.loading.length = 0;
    dropOne(window.qvGrainy, 'grainy.png');
    for (;;) {
      const first = window.qvStats.loading.find(([text]) => text === 'decoding 10 %');
      if (first) {
        dropOne(Uint8Array.from(atob(data), (c) => c.charCodeAt(0)), 'small.png');
        return first[2];
      }
      await new Promise((r) => setTimeout(r, 1));
    }
  }, small);
  await page.waitForFunction(() => window.qvStats.picture === 'small.png', { timeout: 60000 });
  await new Promise((r) => setTimeout(r, 500));
  const stages = await page.evaluate((k) => window.qvStats.loading.filter(([, , n]) => n === k).map(([text]) => text), serial);
  assert.ok(!stages.includes('decoding 90 %') && !stages.includes('loaded'), `the big picture went on: ${stages.join(', ')}`);
  assert.equal(await page.evaluate(() => window.qvStats.picture), 'small.png');
});

test('a JPEG is decoded as djpeg decodes it, offered as a PNG, and filtered', async () => {
  // The samples come from a WebCodecs frame where the browser has one, else
  // through a canvas: one case takes VideoFrame away in the Worker. Exif
  // orientations 2 to 8 turn or mirror djpeg's pixels: the stored pixel
  // each shown one comes from, for a stored picture w x h.
  const stored = {
    1: (x, y) => [x, y], 2: (x, y, w) => [w - 1 - x, y], 3: (x, y, w, h) => [w - 1 - x, h - 1 - y],
    4: (x, y, w, h) => [x, h - 1 - y], 5: (x, y) => [y, x], 6: (x, y, w, h) => [y, h - 1 - x],
    7: (x, y, w, h) => [w - 1 - y, h - 1 - x], 8: (x, y, w) => [w - 1 - y, x],
  };
  const worker = page.workers()[0];
  for (const { name, width, height, canvas, orientation = 1 } of [
    { name: 'odd.jpg', width: 67, height: 41 },
    { name: 'odd-canvas.jpg', width: 67, height: 41, canvas: true },
    ...[2, 3, 4, 5, 6, 7, 8].map((o) => ({ name: `turned-${o}.jpg`, width: 67, height: 41, orientation: o })),
    { name: 'photo.jpg', width: 64, height: 48 },
  ]) {
    if (canvas) await worker.evaluate(() => { self.qvVideoFrame = self.VideoFrame; self.VideoFrame = undefined; });
    try {
      await upload(file(name));
    } finally {
      if (canvas) await worker.evaluate(() => { self.VideoFrame = self.qvVideoFrame; });
    }
    assert.equal(await page.$eval('#download-decoded', (e) => e.hidden), false);
    assert.match(await page.$eval('#decoder-note', (e) => e.textContent), /djpeg/);
    assert.equal(/turned/.test(await page.$eval('#decoder-note', (e) => e.textContent)), orientation > 1, name);
    const decoded = await exported('decoded');
    const djpeg = execFileSync('djpeg', ['-pnm', file(name)]);
    const ppm = djpeg.subarray(djpeg.length - width * height * 3);
    const [shownWidth, shownHeight] = orientation >= 5 ? [height, width] : [width, height];
    assert.match(await page.$eval('#view-note', (e) => e.textContent), new RegExp(`${shownWidth} x ${shownHeight}`), name);
    const rgba = Buffer.alloc(width * height * 4, 255);
    for (let y = 0; y < shownHeight; ++y) {
      for (let x = 0; x < shownWidth; ++x) {
        const [sx, sy] = stored[orientation](x, y, width, height);
        ppm.copy(rgba, (y * shownWidth + x) * 4, (sy * width + sx) * 3, (sy * width + sx) * 3 + 3);
      }
    }
    assert.equal(firstDifference(decoded, rgba), null, name);
  }
  // The copied line reads the decoded picture saved under its name.
  fs.writeFileSync(file('photo-decoded.png'), Buffer.from(await page.evaluate(() => window.qvExport('decoded')), 'base64'));
  await chooseView(2);
  assert.match(await page.$eval('#text-cli', (e) => e.value), /^qv-gray apply photo-decoded\.png /);
  assert.equal(screenDifference(await screen(), 64, [applied(file('photo-decoded.png'), await sliders(), ['--mask'])]), null);
});

test('JPEGs with odd Exif data load as the browser shows them, and say when it turned them', async () => {
  // Each is loaded; the browser's own decoding (createImageBitmap on the
  // page) tells which of djpeg's pictures turned it shows, and the page must
  // show that one, with the note exactly when it is turned.
  const jpeg = fs.readFileSync(file('odd.jpg'));
  const orientation = (value, more = {}) => ({ tag: 0x0112, type: 3, count: 1, value, ...more });
  const odd = {
    'two APP1 segments, orientation 1 then 6': withSegments(jpeg, [exifSegment([orientation(1)]), exifSegment([orientation(6)])]),
    'a first Exif segment without the tag': withSegments(jpeg, [exifSegment([{ tag: 0x010f, type: 3, count: 1, value: 7 }]), exifSegment([orientation(6)])]),
    'an orientation tag of count 2': withSegments(jpeg, [exifSegment([orientation(6, { count: 2 })])]),
    'a LONG orientation tag before the SHORT one': withSegments(jpeg, [exifSegment([orientation(8, { type: 4 }), orientation(6)])]),
    'an "Exif\\0X" header': withSegments(jpeg, [exifSegment([orientation(6)], { header: 'Exif\0X' })]),
    'Exif after the frame header': withSegments(jpeg, [exifSegment([orientation(6)])], { afterFrame: true }),
    'orientation 3 after the frame header': withSegments(jpeg, [exifSegment([orientation(3)], { little: true })], { afterFrame: true }),
  };
  const djpeg = execFileSync('djpeg', ['-pnm', file('odd.jpg')]);
  const width = 67, height = 41, ppm = djpeg.subarray(djpeg.length - width * height * 3);
  const stored = {
    1: (x, y) => [x, y], 2: (x, y, w) => [w - 1 - x, y], 3: (x, y, w, h) => [w - 1 - x, h - 1 - y],
    4: (x, y, w, h) => [x, h - 1 - y], 5: (x, y) => [y, x], 6: (x, y, w, h) => [y, h - 1 - x],
    7: (x, y, w, h) => [w - 1 - y, h - 1 - x], 8: (x, y, w) => [w - 1 - y, x],
  };
  const turned = (o) => {
    const [w, h] = o >= 5 ? [height, width] : [width, height];
    const rgba = Buffer.alloc(w * h * 4, 255);
    for (let y = 0; y < h; ++y) {
      for (let x = 0; x < w; ++x) {
        const [sx, sy] = stored[o](x, y, width, height);
        ppm.copy(rgba, (y * w + x) * 4, (sy * width + sx) * 3, (sy * width + sx) * 3 + 3);
      }
    }
    return rgba;
  };
  for (const [name, bytes] of Object.entries(odd)) {
    const shownByBrowser = Buffer.from(await page.evaluate(async (b64) => {
      const bitmap = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]),
        { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0);
      const data = ctx.getImageData(0, 0, bitmap.width, bitmap.height).data;
      let s = '';
      for (let i = 0; i < data.length; i += 0x8000) s += String.fromCharCode(...data.subarray(i, i + 0x8000));
      return btoa(s);
    }, bytes.toString('base64')), 'base64');
    const o = [1, 2, 3, 4, 5, 6, 7, 8].find((k) => firstDifference(turned(k), shownByBrowser) === null);
    assert.ok(o, `${name}: the browser shows one of djpeg's pictures turned`);
    fs.writeFileSync(file('odd-exif.jpg'), bytes);
    await page.evaluate(() => { const m = document.getElementById('message'); m.hidden = true; m.textContent = ''; });
    await upload(file('odd-exif.jpg'));
    assert.equal(await page.$eval('#message', (e) => e.hidden), true, name);
    assert.equal(firstDifference(await exported('decoded'), turned(o)), null, `${name} (orientation ${o})`);
    assert.equal(/turned/.test(await page.$eval('#decoder-note', (e) => e.textContent)), o > 1, `${name}: the note (orientation ${o})`);
    await upload(file('small.png'));  // so that the next upload of the same name loads again
  }
});

test('a 16-bit PNG is read at 16 bits: its mask and result are qv-gray\'s', async () => {
  await upload(file('deep.png'));
  assert.match(await page.$eval('#view-note', (e) => e.textContent), /16 bits/);
  await andRedraw(() => page.click('#defaults'));
  const s = await sliders();
  await chooseView(2);
  const mask = applied(file('deep.png'), s, ['--mask']);
  assert.equal(screenDifference(await screen(), 96, [mask]), null);
  // The same picture cut to 8 bits has another mask: the test sees the difference.
  ffmpeg('-i', file('deep.png'), '-pix_fmt', 'rgb24', file('deep8.png'));
  assert.notEqual(firstDifference(applied(file('deep8.png'), s, ['--mask']), mask), null);
  // The result with make gray, qv-gray's 16-bit samples shown in 8 bits.
  await setBoxes(['makeGray']);
  await chooseView(1);
  const out = file('deep-gray.png');
  qvGray('apply', file('deep.png'), out, '--curve', String(s[0]), '--strength', String(s[1]), '--tolerance', String(s[2]), '--make-gray');
  const deep = execFileSync(env('QV_FFMPEG'), ['-v', 'error', '-i', out, '-f', 'rawvideo', '-pix_fmt', 'rgba64be', '-'], { maxBuffer: 1 << 26 });
  const expected = Buffer.alloc(deep.length / 2);
  for (let i = 0; i < expected.length; ++i) expected[i] = Math.round(deep.readUInt16BE(2 * i) / 257);
  assert.equal(screenDifference(await screen(), 96, [expected]), null);
  // Downloaded at 16 bits, RGB as the file is: qv-gray's samples exactly.
  const deepSamples = (png) => execFileSync(env('QV_FFMPEG'), ['-v', 'error', '-i', png, '-f', 'rawvideo', '-pix_fmt', 'rgb48be', '-'], { maxBuffer: 1 << 26 });
  for (const [kind, qvOut] of [['result', out], ['mask', null]]) {
    let wanted = qvOut;
    if (!wanted) {
      wanted = file('deep-mask.png');
      qvGray('apply', file('deep.png'), wanted, '--curve', String(s[0]), '--strength', String(s[1]), '--tolerance', String(s[2]), '--mask');
    }
    const png = Buffer.from(await page.evaluate((k) => window.qvExport(k), kind), 'base64');
    assert.deepEqual([...png.subarray(24, 26)], [16, 2], `${kind}: 16-bit RGB`);
    fs.writeFileSync(file(`deep-${kind}-page.png`), png);
    assert.equal(firstDifference(deepSamples(file(`deep-${kind}-page.png`)), deepSamples(wanted)), null, kind);
  }
  await setBoxes([]);
});

// Sets the key (0 off, 1 gray transparent, 2 all but gray) and its softness, and waits for the redraw.
async function setKey(key, softness) {
  await andRedraw(() => page.evaluate((k, s) => {
    document.getElementById('key').value = String(k);
    const range = document.getElementById('key-softness');
    range.value = s;
    range.dispatchEvent(new Event('input'));
  }, key, softness));
}

test('the key: the result view and its download carry the alpha of qv-gray apply --key', async () => {
  const cases = [
    { picture: 'near-gray.png', key: 2, name: 'non-gray', softness: 20, boxes: ['makeGray'], options: ['--make-gray'] },
    { picture: 'near-gray.png', key: 1, name: 'gray', softness: 0, boxes: ['checkMode'], options: ['--check-mode'] },
    { picture: 'deep.png', key: 1, name: 'gray', softness: 45, boxes: [], options: [] },
  ];
  for (const c of cases) {
    const what = `${c.picture} --key ${c.name} --key-softness ${c.softness} ${c.options.join(' ')}`;
    await upload(file(c.picture));
    await andRedraw(() => page.click('#defaults'));
    await setBoxes(c.boxes);
    await chooseView(1);
    await setKey(c.key, c.softness);
    const s = await sliders();
    const wanted = file(`keyed-${c.key}-${c.softness}.png`);
    qvGray('apply', file(c.picture), wanted, '--curve', String(s[0]), '--strength', String(s[1]), '--tolerance', String(s[2]),
      ...c.options, '--key', c.name, '--key-softness', String(c.softness));
    const png = Buffer.from(await page.evaluate((k) => window.qvExport(k), 'result'), 'base64');
    fs.writeFileSync(file('keyed-page.png'), png);
    const deep = c.picture === 'deep.png';
    assert.deepEqual([...png.subarray(24, 26)], [deep ? 16 : 8, 6], `${what}: RGBA at the picture's depth`);
    const format = deep ? 'rgba64be' : 'rgba';
    const samples = (p) => execFileSync(env('QV_FFMPEG'), ['-v', 'error', '-i', p, '-f', 'rawvideo', '-pix_fmt', format, '-'],
      { maxBuffer: 1 << 26 });
    const want = samples(wanted);
    assert.equal(firstDifference(samples(file('keyed-page.png')), want), null, `${what}: the download`);
    // The screen shows the same alpha (the canvas keeps colours premultiplied, so alpha is what it shows exactly).
    const bytesOf = deep ? (i) => Math.round(want.readUInt16BE(2 * i) / 257) : (i) => want[i];
    const shown = await screen();
    let compared = 0, between = 0;
    for (let j = 0; j < shown.rows.length; ++j) {
      for (let i = 0; i < shown.cols.length; ++i) {
        if (shown.cols[i] < 0 || shown.rows[j] < 0) continue;
        const alpha = bytesOf((shown.rows[j] * 96 + shown.cols[i]) * 4 + 3);  // both pictures are 96 wide
        assert.equal(shown.bytes[(j * shown.width + i) * 4 + 3], alpha, `${what}: alpha shown at (${shown.cols[i]}, ${shown.rows[j]})`);
        compared += 1;
        between += alpha > 0 && alpha < 255;
      }
    }
    assert.ok(compared > 0, `${what}: the picture is on the screen`);
    assert.equal(between > 0, c.softness > 0, `${what}: alpha between 0 and 255 with a softness only`);
  }
  await setKey(0, 0);
  await setBoxes([]);
});

// Files the page cannot take, and what its message says about each.
const badFiles = [
  { name: 'broken.png', says: /broken\.png.*not a picture/ },
  { name: 'text.png', says: /text\.png.*not a picture/ },
  { name: 'empty.jpg', says: /empty\.jpg.*not a picture/ },
  { name: 'too-wide.png', says: /too-wide\.png.*16001 x 2.*16000/ },
  { name: 'huge.png', says: /huge\.png.*20000 x 20000.*40 megapixels/ },
  { name: 'huge.jpg', says: /huge\.jpg.*9000 x 9000.*40 megapixels/ },
];

test('a broken or too big file shows a message and keeps the last picture', async () => {
  await upload(file('small.png'));
  const kept = await screen();
  for (const bad of badFiles) {
    const input = await page.$('#file');
    await page.evaluate(() => { const m = document.getElementById('message'); m.hidden = true; m.textContent = ''; });
    await input.uploadFile(file(bad.name));
    await page.waitForFunction(() => !document.getElementById('message').hidden, { timeout: patience });
    assert.match(await page.$eval('#message', (e) => e.textContent), bad.says);
    assert.equal(firstDifference((await screen()).bytes, kept.bytes), null, bad.name);
    assert.equal(await page.$eval('#progress', (e) => e.hidden), true, `${bad.name}: the progress sign goes`);
  }
  // The sliders still work on the kept picture, and a good file clears the message.
  await pressKeys('strength', 'ArrowUp', 1);
  assert.equal(await page.evaluate(() => window.qvStats.picture), 'small.png');
  await upload(file('other.png'));
  assert.equal(await page.$eval('#message', (e) => e.hidden), true);
});

// Runs a copied command line in a shell, in the pictures' folder, and gives
// the picture it wrote as RGBA.
function runCopied(line, output, keep) {
  fs.rmSync(file(output), { force: true });
  execFileSync('/bin/sh', ['-c', line], { cwd: dir, stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, PATH: `${file('bin')}:${process.env.PATH}` } });
  fs.renameSync(file(output), file(keep));
  return file(keep);
}

// The host application's text read back into qv-gray's options.
function hostOptions(text, bt709) {
  const [sliderPart, boxPart] = text.split('; ');
  const names = { カーブ: '--curve', 強さ: '--strength', 許容: '--tolerance' };
  const boxes = { 灰色以外白: '--non-gray-white', 灰色化: '--make-gray', 灰色部分黒: '--gray-black', 確認モード: '--check-mode' };
  const options = sliderPart.split(', ').flatMap((item) => { const [k, v] = item.split(' '); return [names[k], v]; });
  for (const item of boxPart.split(', ')) {
    const [k, v] = item.split(' ');
    if (v === 'on') options.push(boxes[k]);
  }
  return [...options, ...(bt709 ? ['--matrix', 'bt709'] : [])];
}

// Each row: the picture, the view, the boxes; every copied text must make
// what the page shows (the mask in views 2-4, the result in 0 and 1).
const copiedCases = [
  { picture: 'small.png', view: 3, on: [], moves: [['curve', 'ArrowRight', 7]] },
  { picture: 'small.png', view: 2, on: ['bt709', 'checkMode'], moves: [['tolerance', 'ArrowLeft', 30]] },
  { picture: 'small.png', view: 1, on: ['makeGray', 'grayBlack'], moves: [['strength', 'ArrowRight', 12]] },
  { picture: 'odd.png', view: 4, on: [], moves: [['curve', 'ArrowLeft', 5]] },
  { picture: 'odd.png', view: 1, on: ['nonGrayWhite', 'makeGray', 'bt709'], moves: [] },
  { picture: 'odd.png', view: 0, on: ['checkMode', 'makeGray'], moves: [] },
];

test('every copied text, run in a shell, makes the picture the page shows', async () => {
  await page.$eval('#frei0r-path', (e, d) => { e.value = d; e.dispatchEvent(new Event('input')); }, env('QV_FREI0R_DIR'));
  for (const c of copiedCases) {
    await upload(file(c.picture));
    await andRedraw(() => page.click('#defaults'));
    for (const [id, key, times] of c.moves) await pressKeys(id, key, times);
    await setBoxes(c.on);
    await chooseView(c.view);
    const mask = c.view >= 2;
    const shown = await exported(mask ? 'mask' : 'result');
    const text = (id) => page.$eval(`#${id}`, (e) => e.value);
    const cli = await text('text-cli');
    const output = cli.split(' ')[3];
    assert.equal(output, c.picture.replace('.png', mask ? '-mask.png' : '-qv.png'));
    assert.equal(cli.includes(' --mask'), mask, cli);
    const what = `${c.picture}, view ${c.view}, boxes ${c.on}`;
    const ffmpegLine = await text('text-ffmpeg');
    assert.equal(ffmpegLine.includes('pad=w=ceil(iw/16)*16:h=ih'), c.picture === 'odd.png', ffmpegLine);
    const host = await text('text-host');
    const outputs = [runCopied(cli, output, 'by-qv-gray.png'), runCopied(ffmpegLine, output, 'by-ffmpeg.png'), file('by-host.png')];
    qvGray('apply', file(c.picture), outputs[2], ...hostOptions(host, c.on.includes('bt709')));
    const [byCli, byFfmpeg, byHost] = pngsRgba(outputs);
    assert.equal(firstDifference(byCli, shown), null, `qv-gray line: ${what}: ${cli}`);
    assert.equal(firstDifference(byFfmpeg, shown), null, `ffmpeg line: ${what}: ${ffmpegLine}`);
    assert.equal(firstDifference(byHost, shown), null, `host values: ${what}: ${host}`);
  }
  await setBoxes([]);
});

test('the settings are written out for qv-gray, ffmpeg and the host', async () => {
  await upload(file('small.png'));
  await andRedraw(() => page.click('#defaults'));
  await pressKeys('curve', 'ArrowLeft', 17);
  await pressKeys('tolerance', 'ArrowLeft', 17);
  await setBoxes(['grayBlack', 'bt709']);
  await chooseView(1);
  await page.$eval('#frei0r-path', (e) => { e.value = '/opt/my plug-ins'; e.dispatchEvent(new Event('input')); });
  const text = (id) => page.$eval(`#${id}`, (e) => e.value);
  assert.equal(await text('text-cli'),
    'qv-gray apply small.png small-qv.png --curve 33 --strength 50 --tolerance -7 --gray-black --matrix bt709');
  assert.equal(await text('text-ffmpeg'),
    "FREI0R_PATH='/opt/my plug-ins' ffmpeg -i small.png -vf 'format=rgba,frei0r=filter_name=qv_gray:filter_params=0.33|0.5|0.493|n|n|y|n|y' small-qv.png");
  assert.equal(await text('text-host'),
    'カーブ 33, 強さ 50, 許容 -7; 灰色以外白 off, 灰色化 off, 灰色部分黒 on, 確認モード off');
  // The copy button says it copied.
  await page.click('button[data-copy="text-cli"]');
  await page.waitForFunction(() => /^Copied/.test(document.getElementById('copied').textContent));
  assert.equal(await page.$eval('button[data-copy="text-cli"]', (e) => e.textContent), 'Copied');
  // A link with the settings reproduces them in a fresh tab; a tab without one takes the stored settings.
  const hash = '#curve=33&strength=50&tolerance=-7&nonGrayWhite=0&makeGray=0&grayBlack=1&checkMode=0&bt709=1&view=1';
  await page.waitForFunction((h) => location.hash === h, { timeout: patience }, hash);  // it follows a moment later
  const link = page.url();
  await setBoxes([]);
  await andRedraw(() => page.click('#defaults'));
  await page.waitForFunction(() => location.hash === '#curve=50&strength=50&tolerance=10&nonGrayWhite=0&makeGray=0&grayBlack=0&checkMode=0&bt709=0&view=1');
  for (const [url, expected] of [[link.replace(/#.*/, ''), [50, 50, 10, false, false]], [link, [33, 50, -7, true, true]]]) {
    const tab = await browser.newPage();
    await tab.goto(url);
    await tab.waitForFunction(() => window.qvReady === true && window.qvStats.renders > 0, { timeout: patience });
    const got = await tab.evaluate(() => ['curve', 'strength', 'tolerance'].map((id) => Number(document.getElementById(id).value))
      .concat([document.getElementById('grayBlack').checked, document.getElementById('bt709').checked]));
    assert.deepEqual(got, expected, url);
    assert.equal(await tab.$eval('#frei0r-path', (e) => e.value), '/opt/my plug-ins');
    await tab.close();
  }
  await page.bringToFront();  // a page in the background gets no animation frames
  await page.$eval('#frei0r-path', (e) => { e.value = '/usr/lib/frei0r-1'; e.dispatchEvent(new Event('input')); });

  // Stored settings that are not the defaults are said, until the defaults are chosen or a control moves.
  await pressKeys('strength', 'ArrowRight', 3);
  await page.waitForFunction(() => /strength=53/.test(JSON.parse(localStorage.getItem('qv-gray tuning page')).settings));
  const tab = await browser.newPage();
  await tab.goto(link.replace(/#.*/, ''));
  await tab.waitForFunction(() => window.qvReady === true && window.qvStats.renders > 0, { timeout: patience });
  assert.equal(await tab.$eval('#restored-note', (e) => e.hidden), false);
  assert.equal(await tab.$eval('#strength', (e) => e.value), '53');
  await tab.click('#forget');
  assert.equal(await tab.$eval('#restored-note', (e) => e.hidden), true);
  assert.deepEqual(await tab.evaluate(() => ['curve', 'strength', 'tolerance'].map((id) => document.getElementById(id).value)),
    ['50', '50', '10']);
  await tab.close();
  await page.bringToFront();
  await andRedraw(() => page.click('#defaults'));
});

// What each program's panel shows for curve 33, strength 50, tolerance -7,
// gray black and BT.709 on (Kdenlive: tolerance shifted by 500, under a label
// that says so; the 32-bit host has no matrix).
const programValues = {
  dll: 'カーブ 33, 強さ 50, 許容 -7; 灰色以外白 off, 灰色化 off, 灰色部分黒 on, 確認モード off',
  kdenlive: 'Curve 33, Strength 50, Tolerance + 500 493; Non-gray white off, Make gray off, Gray black on, Check mode off; BT.709 on',
  shotcut: 'Curve 33, Strength 50, Tolerance -7; Non-gray white off, Make gray off, Gray black on, Check mode off; BT.709 on',
  obs: 'Curve 33, Strength 50, Tolerance -7; Non-gray white off, Make gray off, Gray black on, Check mode off; Color matrix BT.709',
  gimp: 'Curve 33, Strength 50, Tolerance -7; Non-gray white off, Make gray off, Gray black on, Check mode off; Matrix BT.709',
};

// "Label value, ...; Label on, ...; Label value" as [label, value] pairs.
const pairs = (text) => text.split(/; |, /).map((item) => { const k = item.lastIndexOf(' '); return [item.slice(0, k), item.slice(k + 1)]; });

test('each program\'s panel gets its own values, as its description from the build shows them', async () => {
  await upload(file('small.png'));
  await andRedraw(() => page.click('#defaults'));
  await pressKeys('curve', 'ArrowLeft', 17);
  await pressKeys('tolerance', 'ArrowLeft', 17);
  await setBoxes(['grayBlack', 'bt709']);
  await chooseView(1);
  const shown = {};
  for (const program of Object.keys(programValues)) {
    await page.select('#host-program', program);
    shown[program] = await page.$eval('#text-host', (e) => e.value);
  }
  assert.deepEqual(shown, programValues);

  // Kdenlive stores value / factor, the frei0r double the ffmpeg line hands over.
  const descriptions = env('QV_DESCRIPTIONS_DIR');
  const xml = fs.readFileSync(path.join(descriptions, 'kdenlive/frei0r_qv_gray.xml'), 'utf8');
  const attribute = (attributes, name) => (attributes.match(new RegExp(`${name}="([^"]*)"`)) || [])[1];
  const kdenlive = [...xml.matchAll(/<parameter ([^>]*)>\s*<name>([^<(]+?)(?: \(|<)/g)].map(([, attributes, label]) => ({
    type: attribute(attributes, 'type'), index: Number(attribute(attributes, 'name')), factor: Number(attribute(attributes, 'factor')), label }));
  const ffmpegParams = (await page.$eval('#text-ffmpeg', (e) => e.value)).match(/filter_params=([^ ,']+)/)[1].split('|');
  const given = pairs(shown.kdenlive);
  assert.deepEqual(given.map(([label]) => label), kdenlive.map((p) => p.label), 'Kdenlive\'s labels');
  given.forEach(([, value], i) => {
    const p = kdenlive[i];
    const frei0r = p.type === 'bool' ? (value === 'on' ? 'y' : 'n') : Number(value) / p.factor;
    assert.equal(p.type === 'bool' ? frei0r : Number(frei0r).toFixed(6), p.type === 'bool' ? ffmpegParams[p.index]
      : Number(ffmpegParams[p.index]).toFixed(6), `Kdenlive's ${p.label}`);
  });

  // OBS's English texts name its controls; the values are qv-gray's.
  const ini = fs.readFileSync(path.join(descriptions, 'obs/locale/en-US.ini'), 'utf8');
  const obsLabels = new Set([...ini.matchAll(/^\w+="([^"]*)"$/gm)].map((m) => m[1]));
  for (const [label] of pairs(shown.obs)) assert.ok(obsLabels.has(label), `OBS shows no control named ${label}`);
  const cli = (await page.$eval('#text-cli', (e) => e.value)).split(' ');
  for (const program of ['shotcut', 'obs', 'gimp']) {
    for (const [label, value] of pairs(shown[program]).slice(0, 3)) {
      assert.equal(cli[cli.indexOf(`--${label.toLowerCase()}`) + 1], value, `${program}: ${label}`);
    }
  }

  // The choice is kept with the other settings.
  await page.select('#host-program', 'obs');
  await page.waitForFunction(() => JSON.parse(localStorage.getItem('qv-gray tuning page')).program === 'obs');
  await page.select('#host-program', 'dll');
  await setBoxes([]);
});

test('downloads are named as the commands name their output, with -page, so running a command never overwrites one', async () => {
  const folder = file('downloads');
  fs.mkdirSync(folder, { recursive: true });
  const cdp = await page.target().createCDPSession();
  await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: folder });
  await upload(file('small.png'));
  for (const [view, button, expected] of [[1, 'download-result', 'small-qv-page.png'], [3, 'download-mask', 'small-mask-page.png']]) {
    await chooseView(view);
    const output = (await page.$eval('#text-cli', (e) => e.value)).split(' ')[3];
    assert.equal(output, expected.replace('-page', ''));
    await page.click(`#${button}`);
    const deadline = Date.now() + patience;
    while (!fs.existsSync(path.join(folder, expected)) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert.ok(fs.existsSync(path.join(folder, expected)), `${expected} in ${fs.readdirSync(folder)}`);
  }
  await cdp.detach();
});

test('the controls are the filter\'s parameters, in its order, with its ranges, defaults and help', async () => {
  const controls = await page.evaluate(() => [...document.querySelectorAll('#sliders input[type=range], #checks input[type=checkbox]')]
    .map((e) => ({ id: e.id, min: e.min, max: e.max, label: e.labels[0].textContent.trim(),
      help: e.closest('[title]') ? e.closest('[title]').title : '' })));
  const expected = [
    ['curve', '0', '100', 'カーブ curve', 'threshold curve'], ['strength', '0', '100', '強さ strength', 'height'],
    ['tolerance', '-500', '500', '許容 tolerance', 'white'], ['nonGrayWhite', '', '', '灰色以外白 non-gray white', 'not gray'],
    ['makeGray', '', '', '灰色化 make gray', 'colour'], ['grayBlack', '', '', '灰色部分黒 gray black', 'black'],
    ['checkMode', '', '', '確認モード check mode', 'test chart instead of the picture'], ['bt709', '', '', '', 'BT.709'],
  ];
  assert.deepEqual(controls.map((c) => c.id), expected.map((e) => e[0]));
  for (const [[id, min, max, label, word], c] of expected.map((e, i) => [e, controls[i]])) {
    if (min !== '') assert.deepEqual([c.min, c.max], [min, max], id);
    if (label !== '') assert.equal(c.label, label, id);
    assert.ok(c.help.includes(word), `${id}: ${c.help}`);
  }
  assert.equal(await page.$eval('#defaults', (b) => b.textContent), 'Defaults (50, 50, 10)');
});

test('names for the canvases, the copy buttons and the value boxes', async () => {
  const unnamed = await page.evaluate(() => [...document.querySelectorAll('canvas, button, input, output, textarea')]
    .filter((e) => !(e.getAttribute('aria-label') || (e.labels && e.labels.length) || (e.tagName === 'BUTTON' && e.textContent.trim())))
    .map((e) => e.id || e.outerHTML.slice(0, 60)));
  assert.deepEqual(unnamed, []);
  const copyNames = await page.$$eval('button[data-copy]', (list) => list.map((b) => b.getAttribute('aria-label')));
  assert.equal(new Set(copyNames).size, 3);
});

test('a phone-sized screen: the picture on top, the controls below, nothing sideways; pinch to zoom', async () => {
  // A change of touch or mobile emulation reloads the page: wait for it to be
  // ready again, before and after.
  const ready = () => page.waitForFunction(() => window.qvReady === true && window.qvStats.renders > 0, { timeout: patience });
  await page.setViewport({ width: 390, height: 844, deviceScaleFactor: 3, hasTouch: true, isMobile: true });
  await ready();
  try {
    await upload(file('small.png'));
    // The reload restored the last settings the page stored, which may be
    // those of a moment before the last test's end: start from known ones.
    await setBoxes([]);
    await chooseView(3);
    const layout = await page.evaluate(() => {
      const box = (id) => { const r = document.getElementById(id).getBoundingClientRect(); return { width: r.width, top: r.top, bottom: r.bottom }; };
      return { scroll: document.documentElement.scrollWidth, width: document.documentElement.clientWidth,
        view: box('view'), controls: box('controls') };
    });
    assert.ok(layout.scroll <= layout.width, `page ${layout.scroll} wide in ${layout.width}`);
    assert.ok(layout.view.width >= 340, `picture ${layout.view.width} CSS pixels wide`);
    assert.ok(layout.view.bottom <= layout.controls.top, 'the picture above the controls');
    const s = await sliders();
    const views = [pngRgba(file('small.png')), applied(file('small.png'), s, ['--mask'])];
    const fitted = await screen();
    assert.equal(screenDifference(fitted, 160, views), null);

    // Two fingers 80 CSS pixels apart spread to 160, their middle moved 30
    // to the right: twice the scale, and the picture point that was under
    // the middle is under it again.
    await page.$eval('#view', (e) => e.scrollIntoView());
    const box = await (await page.$('#view')).boundingBox();
    const x = box.x + box.width * 0.4, y = box.y + box.height / 2;
    const cdp = await page.target().createCDPSession();
    const touch = (type, half, shift = 0) => cdp.send('Input.dispatchTouchEvent', { type, touchPoints: type === 'touchEnd' ? [] :
      [{ x: x + shift - half, y, id: 1 }, { x: x + shift + half, y, id: 2 }] });
    const scaleOf = () => page.evaluate(() => JSON.parse(window.qvStats.geometry).scale);
    const fitScale = await scaleOf();
    await andRedraw(async () => {
      await touch('touchStart', 40);
      for (const k of [1, 2, 3, 4]) await touch('touchMove', 40 + 10 * k, 7.5 * k);
      await touch('touchEnd');
    });
    assert.ok(Math.abs(await scaleOf() / fitScale - 2) < 1e-3, `scale ${await scaleOf()} after a pinch from ${fitScale}`);
    const pinched = await screen();
    const at = (shown, cssX) => [shown.cols[Math.floor(cssX * 3)], shown.rows[Math.floor((y - box.y) * 3)]];
    const [x0, y0] = at(fitted, x - box.x), [x1, y1] = at(pinched, x + 30 - box.x);
    assert.ok(Math.abs(x1 - x0) <= 1 && Math.abs(y1 - y0) <= 1, `(${x0}, ${y0}) under the fingers, then (${x1}, ${y1})`);
    assert.equal(screenDifference(pinched, 160, views), null);
    await andRedraw(() => page.click('#zoom-fit'));
    if (process.env.QV_WEB_SCREENSHOT_PHONE) {
      await andRedraw(() => page.click('#test-picture'));
      await page.screenshot({ path: process.env.QV_WEB_SCREENSHOT_PHONE });
    }
  } finally {
    await page.setViewport({ width: 1600, height: 1000 });
    await ready();
  }
});

test('screenshot for the documentation (when QV_WEB_SCREENSHOT is set)', { skip: !process.env.QV_WEB_SCREENSHOT }, async () => {
  await andRedraw(() => page.click('#test-picture'));
  await andRedraw(() => page.click('#defaults'));
  await pressKeys('curve', 'ArrowRight', 10);
  await chooseView(3);
  await setBoxes([]);
  await page.screenshot({ path: process.env.QV_WEB_SCREENSHOT });
});
