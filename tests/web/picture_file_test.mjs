// The page's own PNG decoder and header reader (web/picture_file.js) under
// node, against ffmpeg's decoding of the same files and against pictures
// written here.
//   QV_FFMPEG   ffmpeg, which writes the PNGs and decodes them
//   QV_WASM_JS  the module (qv_wasm.js), which decodes the rows
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { createRequire } from 'node:module';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import vm from 'node:vm';
import { crc32, pngFile, withExifOrientation } from './test_files.mjs';

const require = createRequire(import.meta.url);
const { qvPictureHeader, qvDecodePng: decodePng, qvEncodePng } = require('../../web/picture_file.js');
vm.runInThisContext(fs.readFileSync(process.env.QV_WASM_JS, 'utf8'));
const wasm = await globalThis.createQvModule({});
const qvDecodePng = (bytes, ...rest) => decodePng(bytes, wasm, ...rest);
const ffmpegPath = process.env.QV_FFMPEG || 'ffmpeg';
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'qv-png-'));
process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));

function ffmpeg(...args) {
  return execFileSync(ffmpegPath, ['-v', 'error', '-y', ...args], { maxBuffer: 1 << 26 });
}

// RGBA samples of a picture file by ffmpeg: bytes, or 16-bit values.
function decodedByFfmpeg(file, deep) {
  const raw = ffmpeg('-i', file, '-f', 'rawvideo', '-pix_fmt', deep ? 'rgba64le' : 'rgba', '-');
  return deep ? new Uint16Array(raw.buffer, raw.byteOffset, raw.length / 2) : new Uint8Array(raw);
}

function firstDifference(a, b) {
  if (a.length !== b.length) return `lengths ${a.length} and ${b.length}`;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return `sample ${i} (pixel ${i >> 2}): ${a[i]} against ${b[i]}`;
  return null;
}

// Every colour type and depth ffmpeg writes, from a picture with colour,
// gray ramps and (where the format has it) varying alpha.
const formats = [
  { pixFmt: 'rgb24', deep: false }, { pixFmt: 'rgba', deep: false }, { pixFmt: 'rgb48be', deep: true },
  { pixFmt: 'rgba64be', deep: true }, { pixFmt: 'gray', deep: false }, { pixFmt: 'gray16be', deep: true },
  { pixFmt: 'ya8', deep: false }, { pixFmt: 'ya16be', deep: true }, { pixFmt: 'pal8', deep: false },
  { pixFmt: 'monob', deep: false },
];

test('PNGs of every colour type and depth decode to ffmpeg\'s samples', async () => {
  // One ffmpeg run writes them all, one more decodes them all (ffmpeg is slow to start).
  const png = (f) => path.join(dir, `${f.pixFmt}.png`), raw = (f) => path.join(dir, `${f.pixFmt}.raw`);
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=67x41,format=rgba,geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=X*4',
    ...formats.flatMap((f) => ['-frames:v', '1', '-pix_fmt', f.pixFmt, png(f)]));
  ffmpeg(...formats.flatMap((f) => ['-i', png(f)]),
    ...formats.flatMap((f, i) => ['-map', `${i}`, '-f', 'rawvideo', '-pix_fmt', f.deep ? 'rgba64le' : 'rgba', raw(f)]));
  for (const f of formats) {
    const bytes = new Uint8Array(fs.readFileSync(png(f)));
    assert.deepEqual(qvPictureHeader(bytes), { format: 'png', width: 67, height: 41, orientation: 1 }, f.pixFmt);
    const picture = await qvDecodePng(bytes);
    assert.equal(picture.depth, f.deep ? 16 : 8, f.pixFmt);
    const r = fs.readFileSync(raw(f));
    const expected = f.deep ? new Uint16Array(r.buffer, r.byteOffset, r.length / 2) : new Uint8Array(r);
    assert.equal(firstDifference(picture.samples, expected), null, f.pixFmt);
  }
});

// Pictures of several megabytes, as ffmpeg writes them: 4 KB IDAT chunks,
// a row filter chosen per row (-pred mixed: all five appear), Adam7 with
// +ildct. Rows then straddle the inflater's output pieces, and the
// compressed data spans many of the decoder's 1 MB writes.
test('big PNGs, rows split across the inflated pieces, decode to ffmpeg\'s samples', async () => {
  const cases = [
    { name: 'rgb24', pixFmt: 'rgb24', deep: false, flags: [] },
    { name: 'rgba64be', pixFmt: 'rgba64be', deep: true, flags: [] },
    { name: 'rgb24, Adam7', pixFmt: 'rgb24', deep: false, flags: ['-flags', '+ildct'] },
    { name: 'ya16be, Adam7', pixFmt: 'ya16be', deep: true, flags: ['-flags', '+ildct'] },
  ];
  const source = 'testsrc2=s=1203x917,format=rgba,geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=(X+Y)/2,noise=alls=12:allf=u';
  const png = (c, i) => path.join(dir, `big${i}.png`), raw = (c, i) => path.join(dir, `big${i}.raw`);
  ffmpeg('-f', 'lavfi', '-i', source,
    ...cases.flatMap((c, i) => ['-frames:v', '1', '-pix_fmt', c.pixFmt, '-pred', 'mixed', ...c.flags, png(c, i)]));
  ffmpeg(...cases.flatMap((c, i) => ['-i', png(c, i)]),
    ...cases.flatMap((c, i) => ['-map', `${i}`, '-f', 'rawvideo', '-pix_fmt', c.deep ? 'rgba64le' : 'rgba', raw(c, i)]));
  for (const [i, c] of cases.entries()) {
    const bytes = new Uint8Array(fs.readFileSync(png(c, i)));
    assert.ok(bytes.length > 1.5 * (1 << 20), `${c.name}: ${bytes.length} bytes, more than one write`);
    const stages = [];
    const picture = await qvDecodePng(bytes, (text) => stages.push(text));
    const r = fs.readFileSync(raw(c, i));
    const expected = c.deep ? new Uint16Array(r.buffer, r.byteOffset, r.length / 2) : new Uint8Array(r);
    assert.equal(firstDifference(picture.samples, expected), null, c.name);
    assert.deepEqual(stages, ['decoding', ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map((k) => `decoding ${k * 10} %`)], c.name);
    // Damaged deep inside: cut off in the middle, or a compressed byte
    // changed (its chunk's CRC made right again, so that zlib sees it).
    await assert.rejects(qvDecodePng(bytes.subarray(0, bytes.length >> 1)), /cut off/, `${c.name} cut off`);
    const changed = Buffer.from(bytes);
    const at = changed.indexOf('IDAT', bytes.length >> 1) + 4;
    changed[at + 100] ^= 0x55;
    const length = changed.readUInt32BE(at - 8);
    changed.writeUInt32BE(crc32(changed.subarray(at - 4, at + length)), at + length);
    await assert.rejects(qvDecodePng(new Uint8Array(changed)), /damaged|cut off|row filter/, `${c.name} changed`);
  }
});

test('a row is decoded only once all its bytes are in, wherever the inflated pieces end', async () => {
  // Rows of 7 bytes (filter None, two RGB pixels) against pieces whose ends
  // fall at every offset into a row.
  const width = 2, height = 60000;
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0, x = 1; i < rgb.length; ++i) rgb[i] = (x = (x * 1103515245 + 12345) >>> 0) >>> 24;
  const scanlines = Buffer.alloc(height * 7);
  for (let y = 0; y < height; ++y) rgb.copy(scanlines, y * 7 + 1, y * 6, y * 6 + 6);
  const picture = await qvDecodePng(new Uint8Array(pngFile(width, height, 8, 2, scanlines)));
  const expected = new Uint8Array(width * height * 4).fill(255);
  for (let i = 0; i < width * height; ++i) expected.set(rgb.subarray(i * 3, i * 3 + 3), i * 4);
  assert.equal(firstDifference(picture.samples, expected), null);
});

test('an interlaced PNG (Adam7) decodes to the picture written', async () => {
  // 8-bit RGB of odd size, each of the seven passes written with filter Paeth or none.
  const width = 13, height = 11;
  const rgb = Buffer.alloc(width * height * 3);
  for (let i = 0; i < rgb.length; ++i) rgb[i] = (i * 37 + (i >> 3) * 11) & 255;
  const passes = [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]];
  const parts = [];
  for (const [x0, y0, dx, dy] of passes) {
    for (let y = y0; y < height; y += dy) {
      const line = [];
      for (let x = x0; x < width; x += dx) line.push(...rgb.subarray((y * width + x) * 3, (y * width + x) * 3 + 3));
      if (line.length) parts.push(Buffer.from([0, ...line]));
    }
  }
  const picture = await qvDecodePng(new Uint8Array(pngFile(width, height, 8, 2, Buffer.concat(parts), { interlace: 1 })));
  const expected = new Uint8Array(width * height * 4).fill(255);
  for (let i = 0; i < width * height; ++i) expected.set(rgb.subarray(i * 3, i * 3 + 3), i * 4);
  assert.equal(firstDifference(picture.samples, expected), null);
});

test('2 and 4-bit gray are scaled to 8 bits; a palette index past the palette is black, as libpng gives it', async () => {
  for (const [bits, values, expected] of [[2, [0b00011011], [0, 85, 170, 255]], [4, [0x0f, 0x80], [0, 255, 136, 0]]]) {
    const picture = await qvDecodePng(new Uint8Array(pngFile(4, 1, bits, 0, Buffer.from([0, ...values, 0]))));
    assert.deepEqual(Array.from(picture.samples.filter((_, i) => i % 4 === 0)), expected, `${bits} bits`);
  }
  const palette = ['PLTE', Buffer.from([10, 20, 30, 40, 50, 60])];  // two entries
  const twoPixels = (second) => pngFile(2, 1, 8, 3, Buffer.from([0, 1, second]), { before: [palette] });
  assert.deepEqual(Array.from((await qvDecodePng(new Uint8Array(twoPixels(0)))).samples), [40, 50, 60, 255, 10, 20, 30, 255]);
  assert.deepEqual(Array.from((await qvDecodePng(new Uint8Array(twoPixels(2)))).samples), [40, 50, 60, 255, 0, 0, 0, 255]);
});

test('damaged PNGs are refused, not decoded into something', async () => {
  const good = pngFile(8, 8, 8, 2, Buffer.alloc(8 * 25));
  const crcBroken = Buffer.from(good);
  crcBroken[20] ^= 1;  // inside IHDR
  const cases = [
    { name: 'cut off', bytes: good.subarray(0, good.length - 20), says: /cut off/ },
    { name: 'CRC', bytes: crcBroken, says: /CRC/ },
    { name: 'too few rows', bytes: pngFile(8, 9, 8, 2, Buffer.alloc(8 * 25)), says: /cut off/ },
    { name: 'row filter 5', bytes: pngFile(1, 1, 8, 2, Buffer.from([5, 1, 2, 3])), says: /row filter/ },
    { name: 'not deflate', bytes: (() => { const b = Buffer.from(good); b[41] ^= 0xff; b[42] ^= 0xff; return b; })(), says: /./ },
    { name: '16-bit palette', bytes: pngFile(1, 1, 16, 3, Buffer.alloc(3)), says: /unsupported/ },
  ];
  for (const c of cases) await assert.rejects(qvDecodePng(new Uint8Array(c.bytes)), c.says, c.name);
});

test('a header that promises more rows than the file can hold is refused before any memory is taken', async () => {
  // 59 bytes whose header says 16000 x 2500, 16-bit RGBA (320 MB of samples):
  // deflate makes at most 1032 bytes of each byte, so the rows cannot be there.
  const tiny = pngFile(16000, 2500, 16, 6, null, { idat: Buffer.from([0x78, 0x9c]) });
  assert.equal(tiny.length, 59);
  const asked = [];
  await assert.rejects(qvDecodePng(new Uint8Array(tiny), () => {}, (...size) => { asked.push(size); return 0; }), /cut off/);
  assert.deepEqual(asked, []);
  // Just enough bytes for the ratio: the decoder goes on to allocate (and then finds the data missing).
  const least = Math.floor((16000 * 8 * 2500) / 1032);
  const enough = pngFile(16000, 2500, 16, 6, null, { idat: Buffer.concat([Buffer.from([0x78, 0x9c]), Buffer.alloc(least - 59)]) });
  assert.equal(enough.length, least);
  // (The target refuses it, as the module's staging buffer refuses what does not fit.)
  await assert.rejects(qvDecodePng(new Uint8Array(enough), () => {}, (...size) => { asked.push(size); return 0; }), /too large/);
  assert.deepEqual(asked, [[16000, 2500, 16]]);
});

test('JPEG sizes come from the frame header, past other segments, turned as the Exif orientation says', () => {
  const jpeg = path.join(dir, 'p.jpg');
  ffmpeg('-f', 'lavfi', '-i', 'testsrc2=s=124x46', '-frames:v', '1', jpeg);
  const bytes = fs.readFileSync(jpeg);
  const plain = { format: 'jpeg', width: 124, height: 46, orientation: 1 };
  const turned = (orientation) => ({ format: 'jpeg', width: 46, height: 124, orientation });
  assert.deepEqual(qvPictureHeader(new Uint8Array(bytes)), plain);
  const withApp = Buffer.concat([bytes.subarray(0, 2), Buffer.from([0xff, 0xe1, 0x00, 0x06, 0xff, 0xc0, 0x00, 0x09]), bytes.subarray(2)]);
  assert.deepEqual(qvPictureHeader(new Uint8Array(withApp)), plain);
  // Orientations 5 to 8 turn the picture a quarter: width and height swap.
  const cases = [
    { exif: withExifOrientation(bytes, 6), expected: turned(6) },
    { exif: withExifOrientation(bytes, 8, { little: true, entriesBefore: 3 }), expected: turned(8) },
    { exif: withExifOrientation(bytes, 5, { little: true }), expected: turned(5) },
    { exif: withExifOrientation(bytes, 3), expected: { ...plain, orientation: 3 } },
    { exif: withExifOrientation(bytes, 2, { entriesBefore: 1 }), expected: { ...plain, orientation: 2 } },
    { exif: withExifOrientation(bytes, 9), expected: plain },  // no such orientation
    { exif: withExifOrientation(bytes, 0), expected: plain },
  ];
  // No orientation when the tag is not read: no entries, the IFD offset past
  // the segment, an unknown byte order, not the TIFF magic number.
  const tiff = 2 + 4 + 6;  // SOI, APP1 marker and length, "Exif\0\0"
  const damaged = (at, value) => { const b = withExifOrientation(bytes, 6); b[tiff + at] = value; return b; };
  cases.push({ exif: damaged(9, 0), expected: plain },
    { exif: damaged(7, 0xf0), expected: plain },  // IFD at 0xf0
    { exif: damaged(0, 0x58), expected: plain },  // 'XM'
    { exif: damaged(3, 43), expected: plain });
  for (const [i, c] of cases.entries()) assert.deepEqual(qvPictureHeader(new Uint8Array(c.exif)), c.expected, `case ${i}`);
  for (const bad of [Buffer.from([0xff, 0xd8, 0xff, 0xda, 0, 2]), Buffer.from('GIF89a'), Buffer.alloc(0), bytes.subarray(0, 20)]) {
    assert.equal(qvPictureHeader(new Uint8Array(bad)), null);
  }
});

test('the download PNG holds the samples exactly', async () => {
  const samples = new Uint8Array(5 * 3 * 4).map((_, i) => (i * 53) & 255);
  const blob = await qvEncodePng(5, 3, samples);
  const png = path.join(dir, 'encoded.png');
  fs.writeFileSync(png, Buffer.from(await blob.arrayBuffer()));
  assert.equal(firstDifference(decodedByFfmpeg(png, false), samples), null);
});
