// The page's PNG decoder (web/picture_file.js, in headless Chromium, the
// browser it runs in) against qv-gray (libpng) on one generated corpus: every
// colour type, bit depth and interlace at small sizes, and damaged or odd
// files. Both must accept the same files and give the same samples: with
// every box off qv-gray apply writes the input's samples back, so its output
// is its decoding.
//   QV_WEB_DIR    the built page (picture_file.js, qv_wasm.js)
//   QV_GRAY       qv-gray;  QV_GRAY_PLUGIN  the plug-in it loads
//   QV_CHROMIUM   the browser (default /usr/bin/chromium)
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import puppeteer from 'puppeteer-core';
import { chunk, pngOf, scanlinesOf } from './test_files.mjs';

const env = (name, fallback) => {
  const v = process.env[name] || fallback;
  if (!v) throw new Error(`${name} is not set`);
  return v;
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-png-rules-'));
let browser, page;

before(async () => {
  browser = await puppeteer.launch({ executablePath: env('QV_CHROMIUM', '/usr/bin/chromium'), headless: true,
    args: ['--no-sandbox', '--disable-gpu'] });
  page = await browser.newPage();
  await page.goto('about:blank');
  await page.addScriptTag({ content: fs.readFileSync(path.join(env('QV_WEB_DIR'), 'picture_file.js'), 'latin1') });
  await page.addScriptTag({ content: fs.readFileSync(path.join(env('QV_WEB_DIR'), 'qv_wasm.js'), 'latin1') });
  await page.evaluate(async () => { window.qvModule = await createQvModule({}); });
  // The inflater's bytes in and out, counted around the browser's own.
  await page.evaluate(() => {
    const Browser = DecompressionStream;
    window.qvInflated = { in: 0, out: 0 };
    window.DecompressionStream = class extends Browser {
      constructor(format) {
        super(format);
        const count = (key) => new TransformStream({ transform(c, k) { window.qvInflated[key] += c.length; k.enqueue(c); } });
        const into = count('in'), outOf = count('out');
        into.readable.pipeTo(super.writable).catch(() => {});
        this.w = into.writable;
        this.r = super.readable.pipeThrough(outOf);
      }
      get writable() { return this.w; }
      get readable() { return this.r; }
    };
  });
});

after(async () => {
  if (browser) await browser.close();
  fs.rmSync(dir, { recursive: true, force: true });
});

// The page's decoding of each file: { ok, why } or { ok, width, height,
// depth, alpha, samples (base64 of RGBA, 16-bit samples big-endian) }.
async function pageDecodes(files) {
  return page.evaluate(async (list) => {
    const out = [];
    for (const b64 of list) {
      const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
      try {
        const p = await qvDecodePng(bytes, window.qvModule);
        const raw = new Uint8Array(p.samples.length * (p.depth / 8));
        for (let i = 0; i < p.samples.length; ++i) {
          if (p.depth === 16) { raw[2 * i] = p.samples[i] >> 8; raw[2 * i + 1] = p.samples[i] & 255; } else raw[i] = p.samples[i];
        }
        let s = '';
        for (let i = 0; i < raw.length; i += 0x8000) s += String.fromCharCode(...raw.subarray(i, i + 0x8000));
        out.push({ ok: true, width: p.width, height: p.height, depth: p.depth, alpha: p.alpha, samples: btoa(s) });
      } catch (e) {
        out.push({ ok: false, why: String(e.message || e) });
      }
    }
    return out;
  }, files.map((f) => Buffer.from(f).toString('base64')));
}

// A PNG as qv-gray's libpng writes it (8 or 16 bits, RGB or RGBA, not
// interlaced), read here with zlib: { width, height, depth, alpha, samples:
// RGBA, big-endian at 16 bits, alpha the top value for RGB }.
function readOutput(png) {
  const width = png.readUInt32BE(16), height = png.readUInt32BE(20), depth = png[24], colour = png[25];
  assert.ok((depth === 8 || depth === 16) && (colour === 2 || colour === 6) && png[28] === 0);
  const idat = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') idat.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const rows = zlib.inflateSync(Buffer.concat(idat));
  const channels = colour === 6 ? 4 : 3, bpp = channels * depth / 8, stride = 1 + width * bpp;
  const line = Buffer.alloc(width * bpp), last = Buffer.alloc(width * bpp);
  const samples = Buffer.alloc(width * height * 4 * depth / 8, 255);
  for (let y = 0; y < height; ++y) {
    const type = rows[y * stride];
    for (let i = 0; i < line.length; ++i) {
      const a = i >= bpp ? line[i - bpp] : 0, b = last[i], c = i >= bpp ? last[i - bpp] : 0;
      const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
      const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][type];
      line[i] = (rows[y * stride + 1 + i] + predictor) & 255;
    }
    const size = depth / 8;
    for (let x = 0; x < width; ++x) {
      line.copy(samples, (y * width + x) * 4 * size, x * bpp, x * bpp + channels * size);
    }
    line.copy(last);
  }
  return { width, height, depth, alpha: colour === 6, samples };
}

// qv-gray's decoding of each file, as readOutput gives it, or { ok: false, why }.
function qvGrayDecodes(files) {
  return files.map((bytes, i) => {
    const input = path.join(dir, `in-${i}.png`), output = path.join(dir, `out-${i}.png`);
    fs.writeFileSync(input, bytes);
    try {
      execFileSync(env('QV_GRAY'), ['--plugin', env('QV_GRAY_PLUGIN'), 'apply', input, output], { stdio: ['ignore', 'pipe', 'pipe'] });
    } catch (e) {
      return { ok: false, why: String(e.stderr).trim() };
    }
    return { ok: true, ...readOutput(fs.readFileSync(output)) };
  });
}

// Random samples that hit every value of 1, 2 and 4-bit depths and, for
// tRNS, the transparent colour now and then.
function rng(seed) {
  let s = seed >>> 0;
  return () => { s = (s * 1103515245 + 12345) >>> 0; return s >>> 8; };
}

const channelsOf = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 };
const layouts = [[0, 1], [0, 2], [0, 4], [0, 8], [0, 16], [2, 8], [2, 16], [3, 1], [3, 2], [3, 4], [3, 8],
  [4, 8], [4, 16], [6, 8], [6, 16]];
const sizes = [[1, 1], [3, 2], [9, 7], [17, 3], [2, 9]];

// A picture's samples (values per channel, row-major) with few distinct
// values, so that a tRNS colour occurs.
function samplesOf(width, height, bits, colour, random, values = 0) {
  const top = colour === 3 ? (1 << bits) - 1 : (2 ** bits) - 1;
  const n = width * height * channelsOf[colour];
  return Array.from({ length: n }, () => (values ? [0, top, 1, top >> 1][random() % values] : random() % (top + 1)));
}

function paletteOf(entries, random) {
  return Buffer.from(Array.from({ length: entries * 3 }, () => random() & 255));
}

const tRNSOf = (colour, bits) => {
  const top = (2 ** bits) - 1;
  if (colour === 0) return Buffer.from([top >> 8, top & 255]);
  if (colour === 2) { const b = Buffer.alloc(6); b.writeUInt16BE(top, 0); b.writeUInt16BE(0, 2); b.writeUInt16BE(1, 4); return b; }
  return null;
};

// The regular corpus: every layout x interlace x size, some with tRNS.
function regularCorpus() {
  const out = [];
  let seed = 1;
  for (const [colour, bits] of layouts) {
    for (const interlace of [0, 1]) {
      for (const [width, height] of sizes) {
        const random = rng(seed++);
        const withTrns = (colour === 0 || colour === 2 || colour === 3) && (width * height) % 2 === 1;
        const values = colour === 2 && withTrns ? 4 : colour === 0 && withTrns ? 3 : 0;
        let samples = samplesOf(width, height, bits, colour, random, values);
        if (colour === 2 && withTrns) {  // some pixels exactly the tRNS colour (top, 0, 1)
          const top = (2 ** bits) - 1;
          for (let i = 0; i < samples.length; i += 6) samples.splice(i, 3, top, 0, 1);
          samples = samples.slice(0, width * height * 3);
        }
        const chunks = [];
        if (colour === 3) {
          chunks.push(['PLTE', paletteOf(1 << bits, random)]);
          if (withTrns) chunks.push(['tRNS', Buffer.from(Array.from({ length: Math.min(1 << bits, 5) }, () => random() & 255))]);
        } else if (withTrns) {
          chunks.push(['tRNS', tRNSOf(colour, bits)]);
        }
        const scanlines = scanlinesOf(width, height, bits, channelsOf[colour], samples, interlace, random);
        out.push({ name: `colour ${colour}, ${bits} bits, ${interlace ? 'Adam7' : 'plain'}, ${width}x${height}${chunks.some(([t]) => t === 'tRNS') ? ', tRNS' : ''}`,
          bytes: pngOf(width, height, bits, colour, [...chunks, ['IDAT', zlib.deflateSync(scanlines)]], { interlace }) });
      }
    }
  }
  return out;
}

// Odd and damaged files, each made from a small picture. rule: what libpng
// does with it (accept or refuse), which both must do.
function oddCorpus() {
  const random = rng(99);
  const width = 9, height = 7;
  const rgb = scanlinesOf(width, height, 8, 3, samplesOf(width, height, 8, 2, random), 0, random);
  const indices = scanlinesOf(width, height, 4, 1, samplesOf(width, height, 4, 3, random), 0, random);
  const gray = scanlinesOf(width, height, 8, 1, samplesOf(width, height, 8, 0, random), 0, random);
  const palette16 = paletteOf(16, random), palette2 = paletteOf(2, random);
  const deflated = zlib.deflateSync(rgb), deflatedIndices = zlib.deflateSync(indices);
  const text = ['tEXt', Buffer.from('Comment\0odd')];
  const rgbPng = (chunks, options) => pngOf(width, height, 8, 2, chunks, options);
  const palettePng = (chunks, options) => pngOf(width, height, 4, 3, chunks, options);
  const idat = ['IDAT', deflated], idatIndices = ['IDAT', deflatedIndices];
  const half = deflated.length >> 1;
  // The stream without its last bytes (the Adler-32): the rows are complete.
  const noAdler = deflated.subarray(0, deflated.length - 4);
  const badAdler = Buffer.from(deflated);
  badAdler[badAdler.length - 1] ^= 0xff;
  const damagedRows = Buffer.from(deflated);
  damagedRows[4] ^= 0x5a;
  const good = rgbPng([idat]);
  const ended = good.length - 12;
  const badCrc = (type) => {  // the first chunk of that type with its CRC changed
    const b = Buffer.from(rgbPng([text, idat]));
    const at = b.indexOf(type, 8) - 4;
    b[at + 8 + b.readUInt32BE(at) + 3] ^= 1;
    return b;
  };
  const idatCrc = (() => { const b = Buffer.from(good); b[ended - 1] ^= 1; return b; })();
  return [
    { name: 'data after IEND', bytes: Buffer.concat([good, Buffer.from([0])]), rule: 'refuse' },
    { name: 'a second picture after IEND', bytes: Buffer.concat([good, good]), rule: 'refuse' },
    { name: 'an invalid chunk name before IDAT', bytes: rgbPng([['tE1t', Buffer.from('x')], idat]), rule: 'refuse' },
    { name: 'an invalid chunk name after IDAT', bytes: rgbPng([idat, ['te t', Buffer.alloc(0)]]), rule: 'refuse' },
    { name: 'IDAT split by another chunk', bytes: rgbPng([['IDAT', deflated.subarray(0, half)], text, ['IDAT', deflated.subarray(half)]]), rule: 'refuse' },
    { name: 'IDAT after another chunk, past the complete stream', bytes: rgbPng([idat, text, ['IDAT', zlib.deflateSync(Buffer.alloc(9))]]), rule: 'accept', known: true },
    { name: 'IDAT in many chunks, some empty', bytes: rgbPng([['IDAT', Buffer.alloc(0)], ...Array.from({ length: Math.ceil(deflated.length / 5) }, (_, k) => ['IDAT', deflated.subarray(5 * k, 5 * k + 5)]), ['IDAT', Buffer.alloc(0)]]), rule: 'accept' },
    { name: '7-byte PLTE, palette picture', bytes: palettePng([['PLTE', palette16.subarray(0, 7)], idatIndices]), rule: 'refuse' },
    { name: '7-byte PLTE, RGB picture', bytes: rgbPng([['PLTE', palette16.subarray(0, 7)], idat]), rule: 'accept' },
    { name: '257-entry PLTE, palette picture', bytes: pngOf(width, height, 8, 3, [['PLTE', paletteOf(257, random)], ['IDAT', zlib.deflateSync(scanlinesOf(width, height, 8, 1, samplesOf(width, height, 8, 3, random), 0, random))]]), rule: 'refuse' },
    { name: '257-entry PLTE, RGB picture', bytes: rgbPng([['PLTE', paletteOf(257, random)], idat]), rule: 'accept' },
    { name: 'two PLTE, palette picture', bytes: palettePng([['PLTE', palette16], ['PLTE', palette16], idatIndices]), rule: 'refuse' },
    { name: 'two PLTE, RGB picture', bytes: rgbPng([['PLTE', palette16], ['PLTE', palette16], idat]), rule: 'refuse' },
    { name: 'PLTE after IDAT, palette picture', bytes: palettePng([idatIndices, ['PLTE', palette16]]), rule: 'refuse' },
    { name: 'PLTE before and after IDAT', bytes: palettePng([['PLTE', palette16], idatIndices, ['PLTE', palette16]]), rule: 'refuse' },
    { name: 'PLTE after IDAT, RGB picture', bytes: rgbPng([idat, ['PLTE', palette16]]), rule: 'accept' },
    { name: 'PLTE in a gray picture', bytes: pngOf(width, height, 8, 0, [['PLTE', palette16], ['IDAT', zlib.deflateSync(gray)]]), rule: 'accept' },
    { name: 'empty PLTE, palette picture', bytes: palettePng([['PLTE', Buffer.alloc(0)], idatIndices]), rule: 'refuse' },
    { name: 'no PLTE, palette picture', bytes: palettePng([idatIndices]), rule: 'refuse' },
    { name: 'palette indices past the palette', bytes: palettePng([['PLTE', palette2], idatIndices]), rule: 'accept' },
    { name: 'palette indices past the palette, with tRNS', bytes: palettePng([['PLTE', palette2], ['tRNS', Buffer.from([7, 200])], idatIndices]), rule: 'accept' },
    { name: 'PLTE longer than the depth allows, tRNS longer than the depth allows', bytes: pngOf(width, height, 1, 3, [['PLTE', paletteOf(4, random)], ['tRNS', Buffer.from([0, 9, 9])], ['IDAT', zlib.deflateSync(scanlinesOf(width, height, 1, 1, samplesOf(width, height, 1, 3, random), 0, random))]]), rule: 'accept' },
    { name: 'bytes after the zlib stream end', bytes: rgbPng([['IDAT', Buffer.concat([deflated, Buffer.from('tail')])]]), rule: 'accept' },
    { name: 'bytes after the zlib stream end, in IDATs of their own', bytes: rgbPng([idat, ['IDAT', Buffer.from('tail')], ['IDAT', Buffer.alloc(3000, 7)]]), rule: 'accept' },
    { name: 'two zlib streams in a row', bytes: rgbPng([['IDAT', Buffer.concat([deflated, deflated])]]), rule: 'accept' },
    { name: 'zeros inflated after the rows', bytes: rgbPng([['IDAT', zlib.deflateSync(Buffer.concat([rgb, Buffer.alloc(1 << 20)]))]]), rule: 'accept' },
    { name: 'a wrong Adler-32', bytes: rgbPng([['IDAT', badAdler]]), rule: 'accept', known: true },
    { name: 'deflate data damaged in the rows', bytes: rgbPng([['IDAT', damagedRows]]), rule: 'refuse' },
    { name: 'too few rows', bytes: pngOf(width, height + 1, 8, 2, [idat]), rule: 'refuse' },
    { name: 'no IDAT', bytes: rgbPng([]), rule: 'refuse' },
    { name: 'no IEND', bytes: good.subarray(0, ended), rule: 'refuse' },
    { name: 'IEND with data', bytes: Buffer.concat([good.subarray(0, ended), chunk('IEND', Buffer.from([1, 2]))]), rule: 'accept' },
    { name: 'IDAT CRC', bytes: idatCrc, rule: 'refuse' },
    { name: 'tEXt CRC', bytes: badCrc('tEXt'), rule: 'accept' },
    { name: 'an unknown critical chunk', bytes: rgbPng([['ABCD', Buffer.alloc(2)], idat]), rule: 'refuse' },
    { name: 'an unknown ancillary chunk', bytes: rgbPng([['abCd', Buffer.alloc(2)], idat, ['zzZz', Buffer.alloc(0)]]), rule: 'accept' },
    { name: 'a second IHDR', bytes: rgbPng([['IHDR', good.subarray(16, 29)], idat]), rule: 'refuse' },
    { name: 'row filter 5', bytes: pngOf(1, 1, 8, 2, [['IDAT', zlib.deflateSync(Buffer.from([5, 1, 2, 3]))]]), rule: 'refuse' },
    { name: '16-bit palette', bytes: pngOf(1, 1, 16, 3, [['PLTE', palette2], ['IDAT', zlib.deflateSync(Buffer.alloc(3))]]), rule: 'refuse' },
    { name: 'width 0', bytes: pngOf(0, 1, 8, 2, [['IDAT', zlib.deflateSync(Buffer.alloc(1))]]), rule: 'refuse' },
    { name: 'interlace 2', bytes: pngOf(1, 1, 8, 2, [['IDAT', zlib.deflateSync(Buffer.alloc(4))]], { interlace: 2 }), rule: 'refuse' },
    { name: 'header says 16000 x 2500, 16-bit RGBA, no data to speak of', bytes: pngOf(16000, 2500, 16, 6, [['IDAT', Buffer.from([0x78, 0x9c])]]), rule: 'refuse' },
    { name: 'tRNS after IDAT', bytes: palettePng([['PLTE', palette16], idatIndices, ['tRNS', Buffer.from([0, 0, 0])]]), rule: 'accept' },
    { name: 'tRNS longer than PLTE', bytes: palettePng([['PLTE', palette2], ['tRNS', Buffer.from([0, 1, 2])], idatIndices]), rule: 'accept' },
    { name: 'tRNS before PLTE', bytes: palettePng([['tRNS', Buffer.from([0, 1])], ['PLTE', palette16], idatIndices]), rule: 'accept' },
    { name: 'two tRNS', bytes: palettePng([['PLTE', palette16], ['tRNS', Buffer.from([0, 1])], ['tRNS', Buffer.from([50, 60, 70])], idatIndices]), rule: 'accept' },
    { name: 'empty tRNS, palette picture', bytes: palettePng([['PLTE', palette16], ['tRNS', Buffer.alloc(0)], idatIndices]), rule: 'accept' },
    { name: 'tRNS in an RGBA picture', bytes: pngOf(1, 2, 8, 6, [['tRNS', Buffer.alloc(6)], ['IDAT', zlib.deflateSync(Buffer.from([0, 0, 0, 0, 9, 0, 1, 2, 3, 4]))]]), rule: 'accept' },
    { name: 'tRNS of the wrong length, RGB picture', bytes: rgbPng([['tRNS', Buffer.alloc(2)], idat]), rule: 'accept' },
    { name: 'tRNS of the wrong length, gray picture', bytes: pngOf(width, height, 8, 0, [['tRNS', Buffer.alloc(6)], ['IDAT', zlib.deflateSync(gray)]]), rule: 'accept' },
    { name: 'tRNS with a wrong CRC', bytes: (() => { const b = Buffer.from(palettePng([['PLTE', palette16], ['tRNS', Buffer.from([0, 1, 2])], idatIndices])); const at = b.indexOf('tRNS') + 4 + 3; b[at + 3] ^= 1; return b; })(), rule: 'accept' },
    { name: 'tRNS then PLTE in an RGB picture', bytes: rgbPng([['tRNS', Buffer.alloc(6)], ['PLTE', palette16], idat]), rule: 'accept' },
    { name: 'gray tRNS of a 2-bit picture past its depth', bytes: pngOf(width, height, 2, 0, [['tRNS', Buffer.from([1, 3])], ['IDAT', zlib.deflateSync(scanlinesOf(width, height, 2, 1, samplesOf(width, height, 2, 0, random), 0, random))]]), rule: 'accept' },
    { name: '1x1 Adam7 (six passes empty)', bytes: pngOf(1, 1, 16, 4, [['IDAT', zlib.deflateSync(Buffer.from([0, 1, 2, 3, 4]))]], { interlace: 1 }), rule: 'accept' },
    // Both stop at the last row: what follows is not judged.
    { name: 'the zlib stream without its Adler-32', bytes: rgbPng([['IDAT', noAdler]]), rule: 'accept', known: true },
    { name: 'the zlib stream cut after the last row, then another chunk', bytes: rgbPng([['IDAT', noAdler], text]), rule: 'accept', known: true },
  ];
}

// Each case against its rule, and the page against qv-gray. Known cases:
// qv-gray (libpng) still inflates to the end of the stream once the rows are
// complete, and so refuses a wrong or missing Adler-32 (zlib checks it in the
// same call that gives the last row, or reads on into the next chunk for
// it) that the common rule does not judge: where qv-gray refuses one, the
// page keeps the rule and qv-gray's verdict is printed; once qv-gray stops at
// the last row too, the two are compared like the rest.
function compare(c, mine, theirs) {
  const verdict = (d) => (d.ok ? 'accepts' : `refuses (${d.why})`);
  if (c.rule) assert.equal(mine.ok, c.rule === 'accept', `${c.name}: the page ${verdict(mine)}`);
  if (c.known && theirs.ok !== mine.ok) {
    console.log(`# known: ${c.name}: the page ${verdict(mine)}, qv-gray ${verdict(theirs)}`);
    return;
  }
  assert.equal(mine.ok, theirs.ok, `${c.name}: the page ${verdict(mine)}, qv-gray ${verdict(theirs)}`);
  if (!mine.ok) return;
  assert.deepEqual([mine.width, mine.height, mine.depth, mine.alpha], [theirs.width, theirs.height, theirs.depth, theirs.alpha], c.name);
  const a = Buffer.from(mine.samples, 'base64'), b = theirs.samples;
  const at = a.findIndex((v, i) => v !== b[i]);
  assert.ok(a.length === b.length && at < 0, `${c.name}: sample byte ${at}: ${a[at]} against ${b[at]}`);
}

test('every colour type, depth and interlace at small sizes: the page decodes as qv-gray does', async () => {
  const corpus = regularCorpus();
  const mine = await pageDecodes(corpus.map((c) => c.bytes));
  const theirs = qvGrayDecodes(corpus.map((c) => c.bytes));
  for (const [i, c] of corpus.entries()) compare(c, mine[i], { ...theirs[i] });
  assert.ok(corpus.length >= 150);
});

// Rows of bytes from 0, 1, 2, 3, 254 and 255 at 3, 4, 6 and 8 bytes a pixel,
// which the module unfilters one pixel at a time in SIMD lanes: Paeth ties of
// every kind (such as a = 3, b = 0, c = 2, where b and c tie and b wins), odd
// Average sums and sums past 255, widths that leave a tail after the vector
// loops, every filter on some row.
test('rows of a few byte values at the pixel sizes unfiltered in SIMD: the page decodes as qv-gray does', async () => {
  const random = rng(7);
  const corpus = [];
  for (const [colour, bits] of [[2, 8], [6, 8], [2, 16], [6, 16], [4, 16]]) {
    for (const interlace of [0, 1]) {
      for (const [width, height] of [[33, 9], [6, 5]]) {
        const bytes = [0, 1, 2, 3, 254, 255];
        const samples = Array.from({ length: width * height * channelsOf[colour] },
          () => (bits === 16 ? bytes[random() % 6] * 256 + bytes[random() % 6] : bytes[random() % 6]));
        const scanlines = scanlinesOf(width, height, bits, channelsOf[colour], samples, interlace, random);
        corpus.push({ name: `a few byte values, colour ${colour}, ${bits} bits, ${interlace ? 'Adam7' : 'plain'}, ${width}x${height}`,
          bytes: pngOf(width, height, bits, colour, [['IDAT', zlib.deflateSync(scanlines)]], { interlace }) });
      }
    }
  }
  const mine = await pageDecodes(corpus.map((c) => c.bytes));
  const theirs = qvGrayDecodes(corpus.map((c) => c.bytes));
  for (const [i, c] of corpus.entries()) compare(c, mine[i], theirs[i]);
});

test('damaged and odd files: the page accepts and refuses what qv-gray does, with the same samples', async () => {
  const corpus = oddCorpus();
  const mine = await pageDecodes(corpus.map((c) => c.bytes));
  const theirs = qvGrayDecodes(corpus.map((c) => c.bytes));
  for (const [i, c] of corpus.entries()) compare(c, mine[i], theirs[i]);
});

test('inflating stops at the last row: a stream of zeros after it costs nothing', async () => {
  // A 1 x 1 RGB picture whose zlib stream goes on with 256 MiB of zeros (a
  // 255 KB file): the page hands the inflater one write of 64 KB (the
  // smallest it makes), which cannot make more than 64 MiB, and stops.
  const stream = zlib.deflateSync(Buffer.alloc(256 << 20), { level: 9 });
  const bytes = pngOf(1, 1, 8, 2, [['IDAT', stream]]);
  await page.evaluate(() => { window.qvInflated.in = window.qvInflated.out = 0; });
  const [decoded] = await pageDecodes([bytes]);
  assert.equal(decoded.ok, true, decoded.why);
  assert.deepEqual([...Buffer.from(decoded.samples, 'base64')], [0, 0, 0, 255]);
  const inflated = await page.evaluate(() => window.qvInflated);
  assert.ok(inflated.out <= 1032 * 65536, `${inflated.out} bytes inflated`);
  assert.ok(inflated.in <= 65536, `${inflated.in} bytes handed to the inflater`);
});
