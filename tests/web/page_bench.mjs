// The tuning page's speed in headless Chromium, printed, not asserted: how
// long a picture takes to appear, paired load by load with the browser's own
// decode of the same file (createImageBitmap, then drawImage fit to the same
// window, in the same page), the ratio of the two per pair (min/median/max:
// ratios taken pair by pair stay meaningful on a shared machine whose speed
// drifts), the longest the page is held up meanwhile, and the time from a
// slider move to the next drawn frame while the slider is dragged, at
// 1920 x 1080, 12 MP and 33 MP (fit to a 1366 x 768 window, and at 1:1),
// against the 16.7 ms of a 60 Hz frame.
//   QV_WEB_DIR, QV_FFMPEG, QV_CHROMIUM as for page_test.mjs
//   QV_WEB_BENCH_PAIRS  loads paired with the browser's decode (default 5;
//                       the order within a pair alternates)
//   QV_WEB_BENCH_SIZES  e.g. "1920x1080 4000x3000" (default: the three above)
//   QV_WEB_BENCH_FORMATS  "png jpg" (default): each size as a PNG and as a
//                       JPEG (ffmpeg's, quality 2, chroma halved both ways)
//   QV_WEB_BENCH_GRAIN  film grain added to the test pattern (ffmpeg's noise
//                       strength, default 12), so that the PNG compresses about
//                       as a photograph does rather than as flat colour
import { after, before, test } from 'node:test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import puppeteer from 'puppeteer-core';

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-bench-'));
const sizes = (process.env.QV_WEB_BENCH_SIZES || '1920x1080 4000x3000 7680x4320').split(/\s+/).filter(Boolean);
const grain = Number(process.env.QV_WEB_BENCH_GRAIN ?? 12);
const formats = (process.env.QV_WEB_BENCH_FORMATS || 'png jpg').split(/\s+/).filter(Boolean);
const pairs = Number(process.env.QV_WEB_BENCH_PAIRS ?? 5);
const frame = 1000 / 60;
let browser, page;

before(async () => {
  browser = await puppeteer.launch({
    executablePath: process.env.QV_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu'],
    defaultViewport: { width: 1366, height: 768 },
  });
  page = await browser.newPage();
  await page.goto(pathToFileURL(path.join(process.env.QV_WEB_DIR, 'index.html')).href);
  await page.waitForFunction(() => window.qvReady === true && window.qvStats.renders > 0, { timeout: 30000 });
  // A heartbeat every 5 ms: the longest gap is the longest the page was held up.
  await page.evaluate(() => {
    window.qvGap = { last: performance.now(), longest: 0, tasks: [] };
    // The browser's own account: tasks on the page's thread over 50 ms.
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.qvGap.tasks.push(Math.round(e.duration));
    }).observe({ entryTypes: ['longtask'] });
    setInterval(() => {
      const now = performance.now();
      window.qvGap.longest = Math.max(window.qvGap.longest, now - window.qvGap.last);
      window.qvGap.last = now;
    }, 5);
    // The peer: the browser's own decode of a chosen file, drawn fit to a
    // canvas of the window's size, from the choice to the drawn pixels.
    const input = document.createElement('input');
    input.type = 'file';
    input.id = 'bench-peer';
    const canvas = document.createElement('canvas');
    [canvas.width, canvas.height] = [1366, 768];
    document.body.append(input);
    window.qvPeer = { done: 0, ms: 0 };
    input.addEventListener('change', async () => {
      const start = performance.now();
      const bitmap = await createImageBitmap(input.files[0]);
      const scale = Math.min(canvas.width / bitmap.width, canvas.height / bitmap.height);
      const ctx = canvas.getContext('2d');
      ctx.drawImage(bitmap, 0, 0, Math.round(bitmap.width * scale), Math.round(bitmap.height * scale));
      ctx.getImageData(0, 0, 1, 1);  // the drawing done, not only recorded
      bitmap.close();
      window.qvPeer.ms = performance.now() - start;
      window.qvPeer.done += 1;
    });
    // The page: from its file input's change to its first frame of that picture.
    document.getElementById('file').addEventListener('change', () => { window.qvChosenAt = performance.now(); }, true);
  });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

const median = (a) => [...a].sort((x, y) => x - y)[a.length >> 1];
const spread = (a) => `${Math.min(...a).toFixed(2)}/${median(a).toFixed(2)}/${Math.max(...a).toFixed(2)}`;
const resetGap = () => page.evaluate(() => { window.qvGap.longest = 0; window.qvGap.last = performance.now(); window.qvGap.tasks = []; });
const longTasks = () => page.evaluate(() => (window.qvGap.tasks.length ? Math.max(...window.qvGap.tasks) : 0));

// Drags the curve slider's thumb across in steps; the frame times of the
// redraws it caused.
async function drag(steps) {
  await page.evaluate(() => { window.qvStats.frameMs.length = 0; });
  const box = await (await page.$('#curve')).boundingBox();
  const y = box.y + box.height / 2;
  await page.mouse.move(box.x + 8, y);
  await page.mouse.down();
  for (let i = 1; i <= steps; ++i) {
    await page.mouse.move(box.x + 8 + (box.width - 16) * (i / steps), y);
    await new Promise((r) => setTimeout(r, 20));
  }
  await page.mouse.up();
  await page.waitForFunction(() => window.qvStats.drawn === window.qvSettings());
  return page.evaluate(() => [...window.qvStats.frameMs]);
}

// The page's load of a file: ms from the choice to its first drawn frame.
async function pageLoad(file) {
  await (await page.$('#file')).uploadFile(file);
  await page.waitForFunction((name) => window.qvStats.picture === name && window.qvStats.drawn === window.qvSettings(),
    { timeout: 120000, polling: 20 }, path.basename(file));
  return page.evaluate(() => window.qvStats.drawnAt - window.qvChosenAt);
}

// The browser's own decode and draw of the same file, in the same page.
async function peerLoad(file) {
  const done = await page.evaluate(() => window.qvPeer.done);
  await (await page.$('#bench-peer')).uploadFile(file);
  await page.waitForFunction((n) => window.qvPeer.done > n, { timeout: 120000, polling: 20 }, done);
  return page.evaluate(() => window.qvPeer.ms);
}

for (const size of sizes) for (const format of formats) {
  test(`${size} ${format}`, async (t) => {
    const [w, h] = size.split('x').map(Number);
    const png = path.join(dir, `${size}.${format}`);
    const source = `testsrc2=s=${size}` + (grain > 0 ? `,noise=alls=${grain}:allf=u` : '');
    execFileSync(process.env.QV_FFMPEG || 'ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', source, '-frames:v', '1',
      ...(format === 'png' ? ['-pix_fmt', 'rgb24'] : ['-pix_fmt', 'yuvj420p', '-q:v', '2']), png]);
    // Pairs of loads, each of its own copy of the file (the page takes a
    // choice of the picture it shows as a new one), the order alternating;
    // the last pair's page load gives the stages and the held-up times.
    const ours = [], peer = [];
    for (let k = 0; k < pairs; ++k) {
      const copy = path.join(dir, `${size}-${k}.${format}`);
      fs.copyFileSync(png, copy);
      if (k % 2) peer.push(await peerLoad(copy));
      await page.evaluate(() => { window.qvStats.loading.length = 0; });
      await resetGap();
      ours.push(await pageLoad(copy));
      if (k % 2 === 0) peer.push(await peerLoad(copy));
    }
    const ratios = ours.map((ms, k) => ms / peer[k]);
    const loadMs = median(ours).toFixed(0);
    const loadGap = await page.evaluate(() => window.qvGap.longest);
    const loadTask = await longTasks();
    // Stages by their first word ("decoding 40 %" counts as "decoding").
    const stages = (await page.evaluate(() => window.qvStats.loading.splice(0)))
      .map(([what, at]) => [what.split(' ')[0], at])
      .filter(([what], i, all) => i + 1 === all.length || all[i + 1][0] !== what);
    const mb = (fs.statSync(png).size / 1e6).toFixed(1);
    const lines = [`${size} (${(w * h / 1e6).toFixed(1)} MP, ${mb} MB ${format.toUpperCase()}): visible after ${loadMs} ms (median of ${pairs}), ` +
      `page held up at most ${loadGap.toFixed(0)} ms (longest task ${loadTask} ms)`,
      `  against createImageBitmap + drawImage (median ${median(peer).toFixed(0)} ms): ratio min/median/max ${spread(ratios)} over ${pairs} pairs`,
      `  stages: ${stages.map(([what, at], i) => (i ? `${what} +${at - stages[i - 1][1]} ms` : what)).join(', ')}`];
    for (const zoom of ['fit', '1:1']) {
      await page.click(zoom === 'fit' ? '#zoom-fit' : '#zoom-1');
      await resetGap();
      const times = await drag(40);
      const gap = await page.evaluate(() => window.qvGap.longest);
      const task = await longTasks();
      lines.push(`  ${zoom}: slider move to frame: median ${median(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms ` +
        `(${(median(times) / frame).toFixed(2)} of a 60 Hz frame) over ${times.length} redraws; page held up at most ${gap.toFixed(0)} ms (longest task ${task} ms)`);
    }
    for (const line of lines) {
      t.diagnostic(line);
      console.log(`# ${line}`);
    }
  });
}
