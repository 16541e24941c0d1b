// The tuning page in headless Chromium, driven with real input events, its
// canvas compared byte for byte with qv-gray apply on the same PNG.
//   QV_WEB_DIR       the built page (index.html, qv_wasm.js, ...)
//   QV_GRAY          qv-gray;  QV_GRAY_PLUGIN  the plug-in it loads
//   QV_FFMPEG        ffmpeg, which makes the test pictures and decodes PNGs
//   QV_CHROMIUM      the browser (default /usr/bin/chromium)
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

const env = (name, fallback) => {
  const v = process.env[name] || fallback;
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-page-'));
const file = (name) => path.join(dir, name);
let browser;
let page;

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

// An 8-bit RGB PNG of one gray level, written here.
function grayPng(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (bytes) => {
    let c = 0xffffffff;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([8, 2, 0, 0, 0], 8);
  const rows = Buffer.alloc((1 + width * 3) * height, 128);
  for (let r = 0; r < height; ++r) rows[r * (1 + width * 3)] = 0;  // filter type none
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

async function canvasBytes(id = 'view') {
  const { width, height, data } = await page.evaluate((canvasId) => {
    const c = document.getElementById(canvasId);
    const bytes = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return { width: c.width, height: c.height, data: btoa(s) };
  }, id);
  return { width, height, bytes: Buffer.from(data, 'base64') };
}

// The columns [x, x + width) of an RGBA picture rows wide.
function columns(bytes, rowWidth, height, x, width) {
  const out = Buffer.alloc(width * height * 4);
  for (let r = 0; r < height; ++r) bytes.copy(out, r * width * 4, (r * rowWidth + x) * 4, (r * rowWidth + x + width) * 4);
  return out;
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return `byte ${i} (pixel ${i >> 2}): ${a[i]} against ${b[i]}`;
  return null;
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
    { timeout: 20000 }, n);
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
  await page.waitForFunction((name) => window.qvStats.picture === name, { timeout: 20000 }, path.basename(png));
  await settled(n);
}

async function pressKeys(id, key, times) {
  await page.focus(`#${id}`);
  for (let i = 0; i < times; ++i) await andRedraw(() => page.keyboard.press(key));
}

before(async () => {
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=160x120', '-frames:v', '1', '-pix_fmt', 'rgb24', file('small.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=96x64', '-frames:v', '1', '-vf', 'hue=h=60', '-pix_fmt', 'rgb24', file('other.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=1920x1080', '-frames:v', '1', '-pix_fmt', 'rgb24', file('hd.png'));
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=64x48', '-frames:v', '1', file('photo.jpg'));
  const broken = fs.readFileSync(file('small.png')).subarray(0, 200);  // signature and header, then cut off
  fs.writeFileSync(file('broken.png'), broken);
  fs.writeFileSync(file('text.png'), 'not a picture\n');
  fs.writeFileSync(file('empty.jpg'), '');
  fs.writeFileSync(file('too-wide.png'), grayPng(16001, 2));  // wider than ffmpeg makes them
  qvGray('--out-dir', dir);  // writes test-picture.png among others

  browser = await puppeteer.launch({
    executablePath: env('QV_CHROMIUM', '/usr/bin/chromium'),
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--window-size=1600,1000'],
    defaultViewport: { width: 1600, height: 1000 },
  });
  page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.goto(pathToFileURL(path.join(env('QV_WEB_DIR'), 'index.html')).href);
  await page.waitForFunction(() => window.qvReady === true && window.qvStats.renders > 0, { timeout: 30000 });
  assert.deepEqual(errors, []);
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('before a picture is chosen, the built-in test picture is shown beside its mask', async () => {
  const { width, height, bytes } = await canvasBytes();
  assert.equal(width, 2 * 512);
  assert.equal(height, 384);
  const original = pngRgba(file('test-picture.png'));
  assert.equal(firstDifference(columns(bytes, width, height, 0, 512), original), null);
  const mask = applied(file('test-picture.png'), [50, 50, 10], ['--mask']);
  assert.equal(firstDifference(columns(bytes, width, height, 512, 512), mask), null);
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
  // Keyboard: tolerance down by five steps.
  await pressKeys('tolerance', 'ArrowLeft', 5);
  const s = await sliders();
  assert.ok(s[0] > 70, `curve ${s[0]}`);
  assert.ok(s[1] < 40, `strength ${s[1]}`);
  assert.equal(s[2], 5);

  const { width, height, bytes } = await canvasBytes();
  assert.deepEqual([width, height], [160, 120]);
  assert.equal(firstDifference(bytes, applied(file('small.png'), s, ['--mask'])), null);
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

test('the check boxes and views change what they should', async () => {
  await upload(file('small.png'));
  await pressKeys('curve', 'Home', 1);
  await pressKeys('curve', 'ArrowRight', 60);
  const s = await sliders();
  for (const c of boxCases) {
    await setBoxes(c.on);
    await chooseView(c.view);
    const { bytes } = await canvasBytes();
    const expected = c.options.length ? applied(file('small.png'), s, c.options) : pngRgba(file('small.png'));
    assert.equal(firstDifference(bytes, expected), null, `boxes ${c.on}, view ${c.view}`);
  }
  await setBoxes([]);
});

test('original | mask shows the picture and its mask side by side', async () => {
  await upload(file('other.png'));
  await chooseView(3);
  const { width, height, bytes } = await canvasBytes();
  assert.deepEqual([width, height], [192, 64]);
  const s = await sliders();
  assert.equal(firstDifference(columns(bytes, width, height, 0, 96), pngRgba(file('other.png'))), null);
  assert.equal(firstDifference(columns(bytes, width, height, 96, 96), applied(file('other.png'), s, ['--mask'])), null);
});

test('a picture dropped on the page is taken like a chosen one', async () => {
  const n = await renders();
  const png = fs.readFileSync(file('other.png')).toString('base64');
  await page.evaluate((b64) => {
    const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
    const dropped = new DataTransfer();
    dropped.items.add(new File([bytes], 'dropped.png', { type: 'image/png' }));
    document.getElementById('view').dispatchEvent(new DragEvent('drop', { dataTransfer: dropped, bubbles: true, cancelable: true }));
  }, png);
  await page.waitForFunction(() => window.qvStats.picture === 'dropped.png', { timeout: 20000 });
  await settled(n);
  await chooseView(2);
  const s = await sliders();
  assert.equal(firstDifference((await canvasBytes()).bytes, applied(file('other.png'), s, ['--mask'])), null);
});

test('a JPEG is decoded by the browser and filtered', async () => {
  await upload(file('photo.jpg'));
  await chooseView(2);
  const { width, height, bytes } = await canvasBytes();
  assert.deepEqual([width, height], [64, 48]);
  for (let i = 0; i < bytes.length; i += 4) {
    assert.ok((bytes[i] === 0 || bytes[i] === 255) && bytes[i] === bytes[i + 1] && bytes[i] === bytes[i + 2], `pixel ${i >> 2}`);
  }
});

// Files the page cannot take, and what its message says about each.
const badFiles = [
  { name: 'broken.png', says: /broken\.png.*not a picture/ },
  { name: 'text.png', says: /text\.png.*not a picture/ },
  { name: 'empty.jpg', says: /empty\.jpg.*not a picture/ },
  { name: 'too-wide.png', says: /too-wide\.png.*16001 x 2.*16000/ },
];

test('a broken file shows a message and keeps the last picture', async () => {
  await upload(file('small.png'));
  const kept = await canvasBytes();
  for (const bad of badFiles) {
    const input = await page.$('#file');
    await page.evaluate(() => { const m = document.getElementById('message'); m.hidden = true; m.textContent = ''; });
    await input.uploadFile(file(bad.name));
    await page.waitForFunction(() => !document.getElementById('message').hidden, { timeout: 20000 });
    assert.match(await page.$eval('#message', (e) => e.textContent), bad.says);
    assert.equal(firstDifference((await canvasBytes()).bytes, kept.bytes), null, bad.name);
  }
  // The sliders still work on the kept picture, and a good file clears the message.
  await pressKeys('strength', 'ArrowUp', 1);
  assert.deepEqual([(await canvasBytes()).width, await page.evaluate(() => window.qvStats.picture)], [kept.width, 'small.png']);
  await upload(file('other.png'));
  assert.equal(await page.$eval('#message', (e) => e.hidden), true);
});

test('the settings are written out for qv-gray, ffmpeg and the host', async () => {
  await upload(file('small.png'));
  await andRedraw(() => page.click('#defaults'));
  await pressKeys('curve', 'ArrowLeft', 17);
  await pressKeys('tolerance', 'ArrowLeft', 17);
  await setBoxes(['grayBlack', 'bt709']);
  const text = (id) => page.$eval(`#${id}`, (e) => e.value);
  assert.equal(await text('text-cli'),
    'qv-gray apply small.png small-qv.png --curve 33 --strength 50 --tolerance -7 --gray-black --matrix bt709');
  assert.equal(await text('text-ffmpeg'),
    "ffmpeg -i in.mp4 -vf 'frei0r=filter_name=qv_gray:filter_params=0.33|0.5|0.493|n|n|y|n|y,format=yuv420p' out.mp4");
  assert.equal(await text('text-host'),
    'カーブ 33, 強さ 50, 許容 -7; 灰色以外白 off, 灰色化 off, 灰色部分黒 on, 確認モード off');
  await setBoxes([]);
  await andRedraw(() => page.click('#defaults'));
});

// Medians over twenty changes of the curve slider: the filter with the
// conversions, putting the bytes on the canvas, and the whole redraw (with
// the chart, the plot and the settings text).
async function measure() {
  await page.evaluate(() => { for (const k of ['filterMs', 'putMs', 'drawMs']) window.qvStats[k].length = 0; });
  await pressKeys('curve', 'ArrowRight', 10);
  await pressKeys('curve', 'ArrowLeft', 10);
  const { filterMs, putMs, drawMs } = await page.evaluate(() => window.qvStats);
  const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1].toFixed(1);
  return `filter ${median(filterMs)} ms, canvas ${median(putMs)} ms, whole redraw ${median(drawMs)} ms ` +
    `(max ${Math.max(...drawMs).toFixed(1)}) over ${drawMs.length} changes`;
}

test('redraw time for a 1920 x 1080 picture (measured, not asserted)', async (t) => {
  await upload(file('hd.png'));
  await setBoxes([]);
  const report = [];
  for (const [view, name] of [[1, 'result'], [2, 'mask'], [3, 'original | mask']]) {
    await chooseView(view);
    report.push(`${name}: ${await measure()}`);
  }
  await setBoxes(['makeGray']);
  await chooseView(1);
  report.push(`result with make gray: ${await measure()}`);
  await setBoxes([]);
  for (const line of report) {
    t.diagnostic(line);
    console.log(`# 1920x1080 ${line}`);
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
