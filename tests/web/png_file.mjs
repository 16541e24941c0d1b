// PNG files written byte by byte for the page's tests, independently of the
// decoder under test: any IHDR, the scanlines (filter bytes included) as
// given, or IDAT data as given, damaged or not.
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
