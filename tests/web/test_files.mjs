// Picture files written byte by byte for the page's tests, independently of
// the code under test: PNGs with any IHDR, the scanlines (filter bytes
// included) as given, or IDAT data as given, damaged or not; JPEGs with an
// Exif orientation.
import zlib from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

export function crc32(bytes) {
  let c = 0xffffffff;
  for (const b of bytes) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

// A PNG of width x height, bit depth bits, colour type colour: IHDR, the
// chunks in before ([type, data] pairs, e.g. PLTE), one IDAT (idat, or the
// scanlines deflated) and IEND.
export function pngFile(width, height, bits, colour, scanlines, { idat = null, interlace = 0, before = [] } = {}) {
  const chunk = (type, data) => {
    const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
    const out = Buffer.alloc(body.length + 8);
    out.writeUInt32BE(data.length, 0);
    body.copy(out, 4);
    out.writeUInt32BE(crc32(body), body.length + 4);
    return out;
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([bits, colour, 0, 0, interlace], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    ...before.map(([type, data]) => chunk(type, data)), chunk('IDAT', idat || zlib.deflateSync(scanlines)),
    chunk('IEND', Buffer.alloc(0))]);
}

// The JPEG with an APP1 Exif segment right after its SOI whose first IFD
// holds the orientation tag (0x0112, SHORT) set to orientation, in either
// byte order; entriesBefore other tags come first.
export function withExifOrientation(jpeg, orientation, { little = false, entriesBefore = 0 } = {}) {
  const count = entriesBefore + 1;
  const tiff = Buffer.alloc(8 + 2 + 12 * count + 4);
  const w16 = (v, at) => (little ? tiff.writeUInt16LE(v, at) : tiff.writeUInt16BE(v, at));
  const w32 = (v, at) => (little ? tiff.writeUInt32LE(v, at) : tiff.writeUInt32BE(v, at));
  tiff.write(little ? 'II' : 'MM', 0, 'latin1');
  w16(42, 2);
  w32(8, 4);
  w16(count, 8);
  for (let k = 0; k < count; ++k) {
    const e = 10 + 12 * k;
    const last = k === count - 1;
    w16(last ? 0x0112 : 0x010f + k, e);  // Make, Model, ... before it
    w16(3, e + 2);
    w32(1, e + 4);
    w16(last ? orientation : 7, e + 8);
  }
  const payload = Buffer.concat([Buffer.from('Exif\0\0', 'latin1'), tiff]);
  const app1 = Buffer.alloc(4);
  app1.writeUInt16BE(0xffe1, 0);
  app1.writeUInt16BE(payload.length + 2, 2);
  return Buffer.concat([jpeg.subarray(0, 2), app1, payload, jpeg.subarray(2)]);
}

// A chunk: length, type, data, CRC.
export function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'latin1'), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

// A PNG: the signature, IHDR, the chunks as given ([type, data] pairs, in
// order, IDAT included) and IEND.
export function pngOf(width, height, bits, colour, chunks, { interlace = 0 } = {}) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header.set([bits, colour, 0, 0, interlace], 8);
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    ...chunks.map(([type, data]) => chunk(type, data)), chunk('IEND', Buffer.alloc(0))]);
}

// The scanlines of a picture: samples are the channel values row by row
// (bits per sample, channels per pixel); each row (of each Adam7 pass when
// interlaced) packed as the PNG format packs it and filtered with a filter
// type that random() picks.
export function scanlinesOf(width, height, bits, channels, samples, interlace, random) {
  const passes = interlace
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  const bpp = Math.max(1, (bits * channels) >> 3);
  const out = [];
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx);
    if (pw <= 0 || y0 >= height) continue;
    const rowBytes = Math.ceil((pw * bits * channels) / 8);
    let last = Buffer.alloc(rowBytes);
    for (let y = y0; y < height; y += dy) {
      const line = Buffer.alloc(rowBytes);
      for (let i = 0, bit = 0; i < pw; ++i) {
        for (let c = 0; c < channels; ++c, bit += bits) {
          const v = samples[((y * width) + x0 + i * dx) * channels + c];
          if (bits === 16) line.writeUInt16BE(v, bit >> 3);
          else if (bits === 8) line[bit >> 3] = v;
          else line[bit >> 3] |= v << (8 - bits - (bit & 7));
        }
      }
      const type = random() % 5;
      const filtered = Buffer.alloc(1 + rowBytes);
      filtered[0] = type;
      for (let k = 0; k < rowBytes; ++k) {
        const a = k >= bpp ? line[k - bpp] : 0, b = last[k], c = k >= bpp ? last[k - bpp] : 0;
        const p = a + b - c, pa = Math.abs(p - a), pb = Math.abs(p - b), pc = Math.abs(p - c);
        const predictor = [0, a, b, (a + b) >> 1, pa <= pb && pa <= pc ? a : pb <= pc ? b : c][type];
        filtered[1 + k] = (line[k] - predictor) & 255;
      }
      out.push(filtered);
      last = line;
    }
  }
  return Buffer.concat(out);
}

// An APP1 segment of Exif data whose first IFD holds the entries given
// ({ tag, type, count, value }: value in the first two (SHORT) or four
// (LONG) bytes of the value field), in either byte order, after the header
// given (normally "Exif\0\0").
export function exifSegment(entries, { little = false, header = 'Exif\0\0' } = {}) {
  const tiff = Buffer.alloc(8 + 2 + 12 * entries.length + 4);
  const w16 = (v, at) => (little ? tiff.writeUInt16LE(v, at) : tiff.writeUInt16BE(v, at));
  const w32 = (v, at) => (little ? tiff.writeUInt32LE(v, at) : tiff.writeUInt32BE(v, at));
  tiff.write(little ? 'II' : 'MM', 0, 'latin1');
  w16(42, 2);
  w32(8, 4);
  w16(entries.length, 8);
  for (const [k, { tag, type, count, value }] of entries.entries()) {
    const e = 10 + 12 * k;
    w16(tag, e);
    w16(type, e + 2);
    w32(count, e + 4);
    if (type === 4) w32(value, e + 8); else w16(value, e + 8);
  }
  const payload = Buffer.concat([Buffer.from(header, 'latin1'), tiff]);
  const marker = Buffer.alloc(4);
  marker.writeUInt16BE(0xffe1, 0);
  marker.writeUInt16BE(payload.length + 2, 2);
  return Buffer.concat([marker, payload]);
}

// The JPEG with segments put right after its SOI, or right after its frame
// header (SOF0).
export function withSegments(jpeg, segments, { afterFrame = false } = {}) {
  let at = 2;
  if (afterFrame) {
    while (!(jpeg[at] === 0xff && jpeg[at + 1] === 0xc0)) at += 2 + jpeg.readUInt16BE(at + 2);
    at += 2 + jpeg.readUInt16BE(at + 2);
  }
  return Buffer.concat([jpeg.subarray(0, at), ...segments, jpeg.subarray(at)]);
}
