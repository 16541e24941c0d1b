// Picture files without the browser's decoders: the size from a PNG's or a
// JPEG's header (so that a picture too big is refused before it is decoded),
// a PNG decoder that keeps 16-bit samples, and a PNG encoder for downloads.
//
// Each function stands alone (no names from outside itself but the browser's
// own), because the page also copies their text into its Worker. Node loads
// this file too (module.exports at the end), for the decoder's tests.
'use strict';

// { format: 'png' | 'jpeg', width, height, orientation } from the file's
// first bytes, or null when they are neither (or the header is cut off). A
// JPEG's width and height are as shown: the browser turns it as its Exif
// orientation (1 to 8, 1 when none) says, so 5 to 8 swap the frame header's.
function qvPictureHeader(bytes) {
  const u16 = (i) => (bytes[i] << 8) | bytes[i + 1];
  const u32 = (i) => ((bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3]) >>> 0;
  // The orientation tag (0x0112) of an APP1 segment's Exif data in
  // bytes[from, to): 1 to 8, or 1 when there is none or it is damaged.
  const exifOrientation = (from, to) => {
    if (to - from < 14 || String.fromCharCode(...bytes.subarray(from, from + 6)) !== 'Exif\0\0') return 1;
    const tiff = from + 6;
    const little = bytes[tiff] === 0x49 && bytes[tiff + 1] === 0x49;
    if (!little && !(bytes[tiff] === 0x4d && bytes[tiff + 1] === 0x4d)) return 1;
    const r16 = (i) => (little ? bytes[i] | (bytes[i + 1] << 8) : u16(i));
    const r32 = (i) => (little ? (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24)) >>> 0 : u32(i));
    if (r16(tiff + 2) !== 42) return 1;
    const ifd = tiff + r32(tiff + 4);
    if (ifd + 2 > to) return 1;
    const entries = r16(ifd);
    for (let k = 0; k < entries; ++k) {
      const e = ifd + 2 + 12 * k;
      if (e + 12 > to) return 1;
      if (r16(e) === 0x0112) {
        const value = r16(e + 8);
        return r16(e + 2) === 3 && value >= 1 && value <= 8 ? value : 1;
      }
    }
    return 1;
  };
  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length >= 33 && signature.every((b, i) => bytes[i] === b)) {
    if (String.fromCharCode(...bytes.subarray(12, 16)) !== 'IHDR') return null;
    return { format: 'png', width: u32(16), height: u32(20), orientation: 1 };
  }
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  // JPEG: segments after the start-of-image marker, up to the first frame
  // header (SOF0..SOF15 without DHT, JPG and DAC).
  let at = 2, orientation = 1;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) { at += 1; continue; }  // fill byte
    if (marker === 0xd8 || (marker >= 0xd0 && marker <= 0xd7) || marker === 0x01) { at += 2; continue; }
    if (marker === 0xda || marker === 0xd9) return null;  // scan or end before any frame header
    const length = u16(at + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      if (at + 9 > bytes.length) return null;
      const [width, height] = [u16(at + 7), u16(at + 5)];
      return orientation >= 5 ? { format: 'jpeg', width: height, height: width, orientation }
        : { format: 'jpeg', width, height, orientation };
    }
    if (marker === 0xe1 && orientation === 1) orientation = exifOrientation(at + 4, Math.min(at + 2 + length, bytes.length));
    at += 2 + length;
  }
  return null;
}

// Decodes a PNG into RGBA samples: { width, height, depth, samples }, with
// samples a Uint8Array (depth 8) or a Uint16Array (depth 16) of width x height
// x 4. Gray and palette are expanded to RGB (1, 2 and 4-bit gray scaled to 8
// bits), transparency (tRNS) to alpha; gamma and colour chunks are not
// applied. progress(text) is told of each stage. target(width, height,
// depth), when given, returns the array to fill (the Worker decodes straight
// into the module's memory). Throws on a damaged file.
async function qvDecodePng(bytes, progress = () => {}, target = null) {
  const fail = (why) => { throw new Error(`not a valid PNG: ${why}`); };
  const u32 = (i) => ((bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3]) >>> 0;
  // CRC-32 eight bytes at a time ("slicing by 8"): table k holds the CRC of
  // a byte followed by k zero bytes.
  const crcTable = new Uint32Array(256 * 8);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  for (let k = 256; k < 256 * 8; ++k) crcTable[k] = (crcTable[k - 256] >>> 8) ^ crcTable[crcTable[k - 256] & 0xff];
  const crcOf = (from, to) => {
    let c = 0xffffffff, i = from;
    for (; i + 8 <= to; i += 8) {
      const low = c ^ (bytes[i] | (bytes[i + 1] << 8) | (bytes[i + 2] << 16) | (bytes[i + 3] << 24));
      c = crcTable[1792 + (low & 0xff)] ^ crcTable[1536 + ((low >>> 8) & 0xff)] ^ crcTable[1280 + ((low >>> 16) & 0xff)] ^
          crcTable[1024 + (low >>> 24)] ^ crcTable[768 + bytes[i + 4]] ^ crcTable[512 + bytes[i + 5]] ^
          crcTable[256 + bytes[i + 6]] ^ crcTable[bytes[i + 7]];
    }
    for (; i < to; ++i) c = crcTable[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };

  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 8 || !signature.every((b, i) => bytes[i] === b)) fail('no PNG signature');
  let header = null, palette = null, transparency = null, ended = false;
  const data = [];
  let dataLength = 0;
  for (let at = 8; !ended;) {
    if (at + 12 > bytes.length) fail('cut off');
    const length = u32(at);
    const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
    const body = at + 8, end = body + length;
    if (length > 0x7fffffff || end + 4 > bytes.length) fail(`chunk ${type} cut off`);
    const critical = (bytes[at + 4] & 0x20) === 0;
    if (critical && crcOf(at + 4, end) !== u32(end)) fail(`chunk ${type} damaged (CRC)`);
    if (type === 'IHDR') {
      if (length !== 13) fail('bad IHDR');
      header = { width: u32(body), height: u32(body + 4), bits: bytes[body + 8], colour: bytes[body + 9],
        compression: bytes[body + 10], filter: bytes[body + 11], interlace: bytes[body + 12] };
    } else if (!header) {
      fail('no IHDR first');
    } else if (type === 'PLTE') {
      palette = bytes.subarray(body, end);
    } else if (type === 'tRNS') {
      transparency = bytes.subarray(body, end);
    } else if (type === 'IDAT') {
      data.push(bytes.subarray(body, end));
      dataLength += length;
    } else if (type === 'IEND') {
      ended = true;
    } else if (critical) {
      fail(`unknown critical chunk ${type}`);
    }
    at = end + 4;
  }
  const { width, height, bits, colour, interlace } = header;
  const channelsOf = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
  const bitsAllowed = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] }[colour];
  if (!channelsOf || !bitsAllowed.includes(bits) || header.compression !== 0 || header.filter !== 0 || interlace > 1) {
    fail('unsupported header');
  }
  if (width === 0 || height === 0) fail('empty picture');
  if (colour === 3 && !palette) fail('no palette');
  if (dataLength === 0) fail('no image data');

  const pixelBits = bits * channelsOf;
  const passes = interlace === 1
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  let expected = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
    if (pw > 0 && ph > 0) expected += ph * (1 + Math.ceil((pw * pixelBits) / 8));
  }

  const bpp = Math.max(1, pixelBits >> 3);  // bytes to the same sample of the pixel to the left
  const depth = bits === 16 ? 16 : 8;
  const samples = target ? target(width, height, depth)
    : depth === 16 ? new Uint16Array(width * height * 4) : new Uint8Array(width * height * 4);
  const top = depth === 16 ? 65535 : 255;
  const scale = bits < 8 ? 255 / ((1 << bits) - 1) : 1;

  // One row: unfiltered in place (previous: the row above, unfiltered, or
  // zeros), then stored as RGBA pixels x0, x0 + dx, ... of picture row y.
  function decodeRow(type, row, previous, rowBytes, y, x0, dx, pw) {
    switch (type) {
      case 0: break;
      case 1: for (let i = bpp; i < rowBytes; ++i) row[i] = (row[i] + row[i - bpp]) & 255; break;
      case 2: for (let i = 0; i < rowBytes; ++i) row[i] = (row[i] + previous[i]) & 255; break;
      // Average and Paeth: the first pixel has no left neighbour (0), so
      // its bytes take the one above alone; the loops after it test nothing
      // but the predictor.
      case 3: {
        const first = Math.min(bpp, rowBytes);
        for (let i = 0; i < first; ++i) row[i] = (row[i] + (previous[i] >> 1)) & 255;
        for (let i = first; i < rowBytes; ++i) row[i] = (row[i] + ((row[i - bpp] + previous[i]) >> 1)) & 255;
        break;
      }
      case 4: {
        const first = Math.min(bpp, rowBytes);
        for (let i = 0; i < first; ++i) row[i] = (row[i] + previous[i]) & 255;
        for (let i = first; i < rowBytes; ++i) {
          // With p = a + b - c: |p - a| = |b - c|, |p - b| = |a - c|,
          // |p - c| = |(b - c) + (a - c)|.
          const a = row[i - bpp], b = previous[i], c = previous[i - bpp];
          const da = b - c, db = a - c, dc = da + db;
          const pa = da < 0 ? -da : da, pb = db < 0 ? -db : db, pc = dc < 0 ? -dc : dc;
          row[i] = (row[i] + (pa <= pb && pa <= pc ? a : pb <= pc ? b : c)) & 255;
        }
        break;
      }
      default: fail(`unknown row filter ${type}`);
    }
    // The row's pixels as RGBA: first the common layouts, straight.
    if (dx === 1 && !transparency && (colour === 2 || colour === 6) && bits === 8) {
      let o = y * width * 4;
      if (colour === 6) {
        samples.set(row.subarray(0, width * 4), o);
      } else {
        for (let k = 0; k < rowBytes; k += 3, o += 4) {
          samples[o] = row[k]; samples[o + 1] = row[k + 1]; samples[o + 2] = row[k + 2]; samples[o + 3] = 255;
        }
      }
      return;
    }
    if (dx === 1 && !transparency && (colour === 2 || colour === 6) && bits === 16) {
      const step = colour === 6 ? 8 : 6;
      let o = y * width * 4;
      for (let k = 0; k < rowBytes; k += step, o += 4) {
        samples[o] = (row[k] << 8) | row[k + 1];
        samples[o + 1] = (row[k + 2] << 8) | row[k + 3];
        samples[o + 2] = (row[k + 4] << 8) | row[k + 5];
        samples[o + 3] = colour === 6 ? (row[k + 6] << 8) | row[k + 7] : 65535;
      }
      return;
    }
    for (let i = 0; i < pw; ++i) {
      const o = ((y * width) + x0 + i * dx) * 4;
      let red, green, blue, alpha = top;
      if (bits === 16) {
        const s = (k) => (row[(i * channelsOf + k) * 2] << 8) | row[(i * channelsOf + k) * 2 + 1];
        if (colour === 0 || colour === 4) {
          red = green = blue = s(0);
          if (colour === 4) alpha = s(1);
          else if (transparency && transparency.length >= 2 && red === ((transparency[0] << 8) | transparency[1])) alpha = 0;
        } else {
          red = s(0); green = s(1); blue = s(2);
          if (colour === 6) alpha = s(3);
          else if (transparency && transparency.length >= 6 && red === ((transparency[0] << 8) | transparency[1]) &&
                   green === ((transparency[2] << 8) | transparency[3]) && blue === ((transparency[4] << 8) | transparency[5])) alpha = 0;
        }
      } else if (bits === 8) {
        const s = (k) => row[i * channelsOf + k];
        if (colour === 3) {
          const index = s(0);
          if (3 * index + 2 >= palette.length) fail('palette index out of range');
          red = palette[3 * index]; green = palette[3 * index + 1]; blue = palette[3 * index + 2];
          if (transparency && index < transparency.length) alpha = transparency[index];
        } else if (colour === 0 || colour === 4) {
          red = green = blue = s(0);
          if (colour === 4) alpha = s(1);
          else if (transparency && transparency.length >= 2 && red === transparency[1]) alpha = 0;
        } else {
          red = s(0); green = s(1); blue = s(2);
          if (colour === 6) alpha = s(3);
          else if (transparency && transparency.length >= 6 && red === transparency[1] && green === transparency[3] &&
                   blue === transparency[5]) alpha = 0;
        }
      } else {  // 1, 2 or 4 bits: gray or palette
        const bit = i * bits;
        const value = (row[bit >> 3] >> (8 - bits - (bit & 7))) & ((1 << bits) - 1);
        if (colour === 3) {
          if (3 * value + 2 >= palette.length) fail('palette index out of range');
          red = palette[3 * value]; green = palette[3 * value + 1]; blue = palette[3 * value + 2];
          if (transparency && value < transparency.length) alpha = transparency[value];
        } else {
          red = green = blue = value * scale;
          if (transparency && transparency.length >= 2 && value === (((transparency[0] << 8) | transparency[1]) & ((1 << bits) - 1))) alpha = 0;
        }
      }
      samples[o] = red; samples[o + 1] = green; samples[o + 2] = blue; samples[o + 3] = alpha;
    }
  }

  // The rows are decoded as the inflated data comes in, straight from the
  // inflater's pieces (the inflated picture is never held whole); a row
  // split between two pieces is gathered in `split` first.
  let pass = -1, x0 = 0, y0 = 0, dx = 1, dy = 1, pw = 0, ph = 0, rowBytes = 0, r = 0;
  let previous = null, row = null, split = null, held = 0;
  const rowsLeft = () => {  // moves to the next pass with pixels in it when one ends
    while (r === ph) {
      if (pass + 1 === passes.length) return false;
      [x0, y0, dx, dy] = passes[++pass];
      pw = Math.ceil((width - x0) / dx);
      ph = pw > 0 ? Math.max(0, Math.ceil((height - y0) / dy)) : 0;
      r = 0;
      rowBytes = Math.ceil((pw * pixelBits) / 8);
      previous = new Uint8Array(rowBytes);
      row = new Uint8Array(rowBytes);
      split = new Uint8Array(1 + rowBytes);
    }
    return true;
  };
  const rowsFrom = (piece) => {
    for (let p = 0; p < piece.length && rowsLeft();) {
      const size = 1 + rowBytes;
      let type;
      if (held === 0 && piece.length - p >= size) {
        type = piece[p];
        row.set(piece.subarray(p + 1, p + size));
        p += size;
      } else {
        const take = Math.min(size - held, piece.length - p);
        split.set(piece.subarray(p, p + take), held);
        held += take;
        p += take;
        if (held < size) return;
        type = split[0];
        row.set(split.subarray(1));
        held = 0;
      }
      decodeRow(type, row, previous, rowBytes, y0 + r * dy, x0, dx, pw);
      ++r;
      [previous, row] = [row, previous];
    }
  };

  // Inflated by the browser's zlib (DecompressionStream); data past the
  // rows the header gives is ignored. progress() hears of every tenth.
  progress('decoding');
  const stream = new DecompressionStream('deflate');
  const writer = stream.writable.getWriter();
  // Written in pieces of 1 MB whatever the IDAT chunks' size (often 4 or 8
  // KB): each write costs about as much as inflating a few kilobytes. One
  // buffer serves every piece: a write is done with its piece once it has
  // resolved (the inflater takes it in whole, synchronously).
  const written = (async () => {
    const piece = new Uint8Array(Math.min(1 << 20, dataLength));
    let filled = 0;
    for (const part of data) {
      for (let from = 0; from < part.length;) {
        const take = Math.min(part.length - from, piece.length - filled);
        piece.set(part.subarray(from, from + take), filled);
        filled += take;
        from += take;
        if (filled === piece.length) {
          await writer.write(piece);
          filled = 0;
        }
      }
    }
    if (filled) await writer.write(piece.subarray(0, filled));
    await writer.close();
  })();
  written.catch(() => {});
  const reader = stream.readable.getReader();
  const damaged = () => fail('image data damaged');
  let tenths = 0, received = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read().catch(damaged);
      if (done) break;
      rowsFrom(value);
      received = Math.min(expected, received + value.length);
      const now = Math.floor((received * 10) / expected);
      if (now > tenths && now < 10) {
        tenths = now;
        progress(`decoding ${now * 10} %`);
      }
    }
    await written.catch(damaged);
  } catch (e) {
    reader.cancel().catch(() => {});
    throw e;
  }
  if (rowsLeft()) fail('image data cut off');
  return { width, height, depth, samples };
}

// An 8-bit RGBA PNG of the samples (width x height x 4), as a Blob.
async function qvEncodePng(width, height, samples) {
  const crcTable = new Uint32Array(256);
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable[n] = c >>> 0;
  }
  const chunk = (type, body) => {
    const out = new Uint8Array(body.length + 12);
    const view = new DataView(out.buffer);
    view.setUint32(0, body.length);
    for (let i = 0; i < 4; ++i) out[4 + i] = type.charCodeAt(i);
    out.set(body, 8);
    let c = 0xffffffff;
    for (let i = 4; i < 8 + body.length; ++i) c = crcTable[(c ^ out[i]) & 0xff] ^ (c >>> 8);
    view.setUint32(8 + body.length, (c ^ 0xffffffff) >>> 0);
    return out;
  };
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([8, 6, 0, 0, 0], 8);
  const rows = new Uint8Array((1 + width * 4) * height);
  for (let r = 0; r < height; ++r) rows.set(samples.subarray(r * width * 4, (r + 1) * width * 4), r * (1 + width * 4) + 1);
  const stream = new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'));
  const packed = new Uint8Array(await new Response(stream).arrayBuffer());
  return new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', packed), chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
}

if (typeof module === 'object' && module.exports) module.exports = { qvPictureHeader, qvDecodePng, qvEncodePng };
