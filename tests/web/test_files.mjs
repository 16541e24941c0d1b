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
