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

// Decodes a PNG into RGBA samples: { width, height, depth, alpha, samples },
// with samples a Uint8Array (depth 8) or a Uint16Array (depth 16) of width x
// height x 4, alpha false when the file has no alpha channel nor a tRNS chunk
// in use (every alpha sample is then the top value). Gray and palette are
// expanded to RGB (1, 2 and 4-bit gray scaled to 8 bits), transparency (tRNS)
// to alpha; gamma and colour chunks are not applied. module: the filter's
// WebAssembly module (createQvModule's), which checks the CRCs, unfilters
// and expands the rows (qv_png_*, qv_crc32). progress(text) is told of each
// stage. target(width, height, depth), when given, returns the address in
// the module's memory to fill (the Worker decodes straight into the staging
// buffer), 0 when it cannot; without it the samples are copied out of the
// module's memory. stopped(), asked between pieces of the work, gives up the
// decode when it is true; the decoder lets other tasks run every 40 ms.
//
// The file's rules are libpng's as qv-gray reads with it: what libpng refuses
// is refused (with an Error), what it only warns of is taken as libpng takes
// it. Inflating stops as soon as the last row is complete: compressed data
// after it is neither inflated nor judged. Bytes after IEND are refused, as
// qv-gray refuses them.
async function qvDecodePng(bytes, module, progress = () => {}, target = null, stopped = () => false) {
  const fail = (why) => { throw new Error(`not a valid PNG: ${why}`); };
  const u32 = (i) => ((bytes[i] << 24) | (bytes[i + 1] << 16) | (bytes[i + 2] << 8) | bytes[i + 3]) >>> 0;
  // The module's input buffer, for up to `size` bytes: its address (the
  // module's memory may grow, so its views are made afresh each time).
  const input = (size) => module._qv_png_input(size);
  const crcOf = (from, to) => {
    let crc = 0;
    for (const slice = 1 << 20; from < to; from += slice) {
      const n = Math.min(slice, to - from), at = input(n);
      module.HEAPU8.set(bytes.subarray(from, from + n), at);
      crc = module._qv_crc32(crc, at, n);
    }
    return crc >>> 0;
  };

  const signature = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length < 8 || !signature.every((b, i) => bytes[i] === b)) fail('no PNG signature');
  // Every chunk up to IEND, as libpng reads them (png_read_info, then
  // png_read_end after the rows). The rows come from the first run of IDAT
  // chunks: an IDAT after another chunk is looked at only once the rows are
  // complete, where libpng lets it pass.
  let header = null, palette = null, transparency = null, seenPalette = false, seenTransparency = false;
  let inData = false, afterData = false, ended = false;
  const data = [];
  let dataLength = 0;
  const letter = (b) => (b >= 65 && b <= 90) || (b >= 97 && b <= 122);
  for (let at = 8; !ended;) {
    if (at + 12 > bytes.length) fail('cut off');
    const length = u32(at);
    const type = String.fromCharCode(bytes[at + 4], bytes[at + 5], bytes[at + 6], bytes[at + 7]);
    if (![4, 5, 6, 7].every((k) => letter(bytes[at + k]))) fail('a chunk with an invalid name');
    const body = at + 8, end = body + length;
    if (length > 0x7fffffff || end + 4 > bytes.length) fail(`chunk ${type} cut off`);
    if (type !== 'IDAT' && length > 8000000) fail(`chunk ${type} too large`);  // libpng's chunk limit
    const critical = (bytes[at + 4] & 0x20) === 0;
    const intact = crcOf(at + 4, end) === u32(end);
    if (critical && !intact) fail(`chunk ${type} damaged (CRC)`);
    if (type === 'IDAT') {
      if (!afterData) {
        data.push(bytes.subarray(body, end));
        dataLength += length;
      }
    } else if (inData) {
      afterData = true;
    }
    if (type === 'IHDR') {
      if (header) fail('a second IHDR');
      if (length !== 13) fail('bad IHDR');
      header = { width: u32(body), height: u32(body + 4), bits: bytes[body + 8], colour: bytes[body + 9],
        compression: bytes[body + 10], filter: bytes[body + 11], interlace: bytes[body + 12] };
      const { width, height, bits, colour } = header;
      const bitsAllowed = { 0: [1, 2, 4, 8, 16], 2: [8, 16], 3: [1, 2, 4, 8], 4: [8, 16], 6: [8, 16] }[colour];
      if (!bitsAllowed || !bitsAllowed.includes(bits) || header.compression !== 0 || header.filter !== 0 ||
          header.interlace > 1) {
        fail('unsupported header');
      }
      if (width === 0 || height === 0) fail('empty picture');
      if (width > 65535 || height > 65535) fail('wider or taller than qv-gray reads (65535)');
    } else if (!header) {
      fail('no IHDR first');
    } else if (type === 'IDAT') {
      if (header.colour === 3 && !seenPalette) fail('no palette before the image data');
      inData = true;
    } else if (type === 'IEND') {
      if (!inData) fail('no image data');
      ended = true;
      if (end + 4 !== bytes.length) fail('data after IEND');
    } else if (type === 'PLTE') {
      // As png_handle_PLTE: a second one is an error wherever it is; after
      // the image data, in a gray picture or of a wrong length in a colour
      // picture it is ignored; the entries past the bit depth's are dropped.
      if (seenPalette) fail('a second PLTE');
      if (inData) {
        // ignored
      } else {
        seenPalette = true;
        if (header.colour === 0 || header.colour === 4) {
          // ignored
        } else if (length > 768 || length % 3 !== 0) {
          if (header.colour === 3) fail('bad PLTE length');
        } else {
          const entries = Math.min(length / 3, header.colour === 3 ? 1 << header.bits : 256);
          if (entries === 0) fail('empty PLTE');
          palette = bytes.subarray(body, body + 3 * entries);
          if (seenTransparency) transparency = null;  // "tRNS must be after"
        }
      }
    } else if (type === 'tRNS') {
      // As png_handle_tRNS: taken only before the image data, once, of the
      // colour type's length (palette: after PLTE, 1 to its entries); else ignored.
      const wanted = { 0: length === 2, 2: length === 6,
        3: seenPalette && palette !== null && length >= 1 && length <= palette.length / 3 }[header.colour];
      if (!inData && !seenTransparency && wanted && intact) {
        transparency = bytes.subarray(body, end);
        seenTransparency = true;
      }
    } else if (critical) {
      fail(`unknown critical chunk ${type}`);
    }
    at = end + 4;
  }
  const { width, height, bits, colour, interlace } = header;
  const channelsOf = { 0: 1, 2: 3, 3: 1, 4: 2, 6: 4 }[colour];
  if (colour === 3 && !palette) fail('no palette');
  // Compressed rows cannot take fewer bytes than this (deflate never makes
  // one byte into more than 1032): a shorter file is cut off. qv-gray's check,
  // made before anything is allocated.
  if (Math.floor((Math.ceil((width * bits * channelsOf) / 8) * height) / 1032) > bytes.length) fail('cut off');

  const pixelBits = bits * channelsOf;
  const passes = interlace === 1
    ? [[0, 0, 8, 8], [4, 0, 8, 8], [0, 4, 4, 8], [2, 0, 4, 4], [0, 2, 2, 4], [1, 0, 2, 2], [0, 1, 1, 2]]
    : [[0, 0, 1, 1]];
  let expected = 0;
  for (const [x0, y0, dx, dy] of passes) {
    const pw = Math.ceil((width - x0) / dx), ph = Math.ceil((height - y0) / dy);
    if (pw > 0 && ph > 0) expected += ph * (1 + Math.ceil((pw * pixelBits) / 8));
  }

  const depth = bits === 16 ? 16 : 8;
  const alpha = colour === 4 || colour === 6 || transparency !== null;
  const count = width * height * 4;
  const address = target ? target(width, height, depth) : module._qv_malloc(count * (depth / 8));
  if (!address) fail('too large');

  // The rows are decoded by the module as the inflated data comes in, piece
  // by piece (the inflated picture is never held whole).
  const tables = module._qv_png_tables();
  if (palette) module.HEAPU8.set(palette, tables);
  if (transparency) module.HEAPU8.set(transparency, tables + 768);
  let rowsDone = false;
  const restart = () => {
    module._qv_png_begin(width, height, bits, colour, interlace, palette ? palette.length / 3 : 0,
      transparency ? transparency.length : 0, address);
    rowsDone = false;
  };
  const rowsFrom = (piece) => {
    if (rowsDone) return;
    const at = input(piece.length);
    module.HEAPU8.set(piece, at);
    const status = module._qv_png_rows(piece.length);
    if (status < 0) fail(`unknown row filter ${-status}`);
    rowsDone = status === 1;
  };
  const rowsLeft = () => !rowsDone;

  // Other tasks (a newer choice in the Worker) get a turn every 40 ms, a
  // MessageChannel's (not scheduler.yield(), whose continuation goes before
  // the Worker's messages): the
  // inflater's results arrive as promise reactions, which alone would hold
  // the thread to the end. (A turn can cost milliseconds on a busy machine.)
  let channel = null;
  const letOthersRun = () => new Promise((resolve) => {
    if (!channel) channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
  let lastTurn = performance.now();
  const checkIn = async () => {
    if (performance.now() - lastTurn > 40) {
      await letOthersRun();
      lastTurn = performance.now();
    }
    if (stopped()) throw new Error('stopped: a newer picture was chosen');
  };

  // The IDAT data as one sequence of bytes: [from, to) of it, a view into
  // the file when it lies in one chunk, else copied into `joined`. That one
  // buffer serves every write: a write's bytes are taken whole before its
  // promise resolves (DecompressionStream inflates a chunk as it is written),
  // and a fresh buffer for each write cost more than the inflating (the first
  // write to each fresh page of memory costs milliseconds a megabyte here).
  const starts = [];
  for (let k = 0, s = 0; k < data.length; s += data[k].length, ++k) starts.push(s);
  let cursor = 0;  // the chunk of the last write's start: writes move forward
  let joined = new Uint8Array(0);
  const dataBetween = (from, to) => {
    let k = starts[cursor] <= from ? cursor : 0;
    while (k + 1 < data.length && starts[k + 1] <= from) ++k;
    cursor = k;
    if (to - starts[k] <= data[k].length) return data[k].subarray(from - starts[k], to - starts[k]);
    if (joined.length < to - from) joined = new Uint8Array(to - from);
    const out = joined.subarray(0, to - from);
    for (let o = 0; from < to; ++k) {
      const part = data[k], offset = from - starts[k], take = Math.min(part.length - offset, to - from);
      out.set(part.subarray(offset, offset + take), o);
      o += take;
      from += take;
    }
    return out;
  };

  // One pass of the browser's zlib (DecompressionStream) over the data.
  // Each write inflates whole and at once, up to 1032 bytes out for each
  // byte in; writes are sized (64 KB to 1 MB) so that none can make more
  // than the rows still missing plus three times the header's bytes (or 64 MB),
  // and as soon as the last row is complete nothing more is written or read.
  // (Each write has a cost of its own, so they are not made smaller: see
  // docs/web.md.) fine: [from, to, step] writes [from, to) in
  // writes of step bytes, the rest in the usual sizes. Gives { complete,
  // failedAt: [from, to) of the write the inflater refused, or null }.
  let tenths = 0;
  const inflate = async (fine) => {
    restart();
    let received = 0, complete = !rowsLeft();
    const stream = new DecompressionStream('deflate');
    const writer = stream.writable.getWriter();
    const reader = stream.readable.getReader();
    let writing = [0, 0];
    const written = (async () => {
      for (let from = 0; from < dataLength && !complete;) {
        let size = Math.min(1 << 20, Math.max(1 << 16, Math.ceil((4 * expected - received) / 1032)));
        if (fine && from >= fine[0] && from < fine[1]) size = Math.min(fine[2], fine[1] - from);
        else if (fine && from < fine[0]) size = Math.min(size, fine[0] - from);
        const to = Math.min(dataLength, from + size);
        writing = [from, to];
        await writer.write(dataBetween(from, to));
        from = to;
      }
      writing = [dataLength, dataLength];  // the end of the stream
      if (!complete) await writer.close();
    })();
    written.catch(() => {});
    let failed = false;
    try {
      for (;;) {
        let next;
        try {
          next = await reader.read();
        } catch (e) {
          failed = true;
          break;
        }
        if (next.done) break;
        rowsFrom(next.value);
        received = Math.min(expected, received + next.value.length);
        if (!rowsLeft()) {
          complete = true;
          break;
        }
        const now = Math.floor((received * 10) / expected);
        if (now > tenths && now < 10) {
          tenths = now;
          progress(`decoding ${now * 10} %`);
        }
        await checkIn();
      }
    } finally {
      reader.cancel().catch(() => {});
    }
    return { complete: complete || !rowsLeft(), failedAt: failed ? writing : null };
  };

  // The inflater refuses a write whole where its data goes wrong or where
  // anything follows the end of the stream, and may drop what that write
  // inflated before. Rows missing after such a write are looked for again
  // from the start with that write cut finer (first 256 bytes, then single
  // bytes), so that whether the rows are complete does not hang on where the
  // writes ended: at most three passes.
  progress('decoding');
  try {
    let fine = null;
    for (let attempt = 0; ; ++attempt) {
      const { complete, failedAt } = await inflate(fine);
      if (complete) break;
      if (!failedAt) fail('image data cut off');
      const [from, to] = failedAt;
      if (from === dataLength) fail('image data cut off');
      if (to - from <= 1 || attempt === 2) fail('image data damaged');
      fine = [from, to, to - from > 256 ? 256 : 1];
    }
  } catch (e) {
    if (!target) module._qv_free(address);
    throw e;
  } finally {
    if (channel) channel.port1.close();
  }
  if (target) {
    const samples = depth === 16 ? new Uint16Array(module.HEAPU8.buffer, address, count) : new Uint8Array(module.HEAPU8.buffer, address, count);
    return { width, height, depth, alpha, samples };
  }
  const samples = depth === 16 ? new Uint16Array(module.HEAPU8.buffer, address, count).slice() : module.HEAPU8.slice(address, address + count);
  module._qv_free(address);
  return { width, height, depth, alpha, samples };
}

// A PNG of the samples (width x height x 4, RGBA), as a Blob: 8 bits a
// sample from a Uint8Array, 16 from a Uint16Array; RGB without the alpha
// samples when alpha is false.
async function qvEncodePng(width, height, samples, alpha = true) {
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
  const deep = samples instanceof Uint16Array;
  const channels = alpha ? 4 : 3, size = deep ? 2 : 1, stride = 1 + width * channels * size;
  const header = new Uint8Array(13);
  new DataView(header.buffer).setUint32(0, width);
  new DataView(header.buffer).setUint32(4, height);
  header.set([deep ? 16 : 8, alpha ? 6 : 2, 0, 0, 0], 8);
  const rows = new Uint8Array(stride * height);
  if (!deep && alpha) {
    for (let r = 0; r < height; ++r) rows.set(samples.subarray(r * width * 4, (r + 1) * width * 4), r * stride + 1);
  } else {
    for (let r = 0; r < height; ++r) {
      let o = r * stride + 1;
      for (let i = r * width * 4, end = i + width * 4; i < end; ++i) {
        if (!alpha && (i & 3) === 3) continue;
        if (deep) rows[o++] = samples[i] >> 8;  // big-endian in the file
        rows[o++] = samples[i] & 255;
      }
    }
  }
  const stream = new Blob([rows]).stream().pipeThrough(new CompressionStream('deflate'));
  const packed = new Uint8Array(await new Response(stream).arrayBuffer());
  return new Blob([new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', header),
    chunk('IDAT', packed), chunk('IEND', new Uint8Array(0))], { type: 'image/png' });
}

if (typeof module === 'object' && module.exports) module.exports = { qvPictureHeader, qvDecodePng, qvEncodePng };
