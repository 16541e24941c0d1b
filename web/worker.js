// The page's Worker: the filter module and the picture live here, so that
// decoding, converting and filtering never hold up the page. page.js starts
// it from a Blob made of this function's text, the module's factory and the
// picture-file functions (a Worker cannot load a script from file://).
//
// Messages in: { type: 'load', serial, file, name }, { type: 'test-picture',
// serial }, { type: 'render', id, ... }, { type: 'export', id, kind, ... },
// { type: 'probe', id, ... }. Out: 'ready', 'progress', 'loaded', 'refused',
// 'failed', 'rendered', 'exported', 'probed'; 'ready' carries the filter's
// parameter table ({ type: 'ready', parameters: [{ name, label, kind, min,
// max, default, help }, ...] }).
'use strict';

function qvWorkerMain() {
  let wasm = null;
  let latestLoad = 0;    // the newest picture asked for; older loads give up
  let pictureAlpha = true;  // whether the picture's file has alpha (a 16-bit download keeps it only then)
  // values: the sliders, then the check boxes, as qv_render takes them;
  // checksAt: where the boxes start.
  let values = 0, checksAt = 0, thresholds = 0, cols = 0, rows = 0, colsLength = 0, rowsLength = 0;
  let work = Promise.resolve();  // every message's work, one after the other
  const post = (message, transfer = []) => self.postMessage(message, transfer);

  function setValues(m) {
    new Int32Array(wasm.HEAPU8.buffer).set([...m.sliders, ...m.checks], values >> 2);
    wasm._qv_set_matrix(m.bt709 ? 1 : 0);
    wasm._qv_set_key(m.key || 0, m.keySoftness || 0);
  }

  function indices(list, at, capacity) {
    if (list.length > capacity) {
      wasm._qv_free(at);
      at = wasm._qv_malloc(list.length * 4);
      capacity = list.length;
    }
    new Int32Array(wasm.HEAPU8.buffer).set(list, at >> 2);
    return [at, capacity];
  }

  function copyOut(at, length) {
    return new Uint8Array(wasm.HEAPU8.buffer, at, length).slice();
  }

  // A decoded bitmap's RGBA samples into rgba: straight from a WebCodecs
  // frame where the browser has one (a single copy, no canvas), else drawn
  // on a canvas and read back. Both give the decoder's samples unchanged.
  // A frame copies its pixels as stored: one the browser turns or mirrors
  // for its Exif orientation (rotation, flip), or a browser that does not
  // say, takes the canvas, which draws the bitmap as shown. Gives whether the
  // browser turned it: as the frame says, or without one, as guessed (the
  // sides swapped, or an orientation in the file's Exif data).
  async function copyPixels(bitmap, rgba, guess) {
    if (typeof VideoFrame === 'function') {
      let frame = null;
      try {
        frame = new VideoFrame(bitmap, { timestamp: 0 });
        const turned = frame.rotation !== 0 || frame.flip === true;
        const asShown = !turned && frame.codedWidth === bitmap.width && frame.codedHeight === bitmap.height;
        if (asShown && frame.allocationSize({ format: 'RGBA' }) === rgba.length) {
          await frame.copyTo(rgba, { format: 'RGBA' });
          return false;
        }
        if (typeof frame.rotation === 'number') guess = turned;
      } catch (e) {
        // An older WebCodecs without the conversion: the canvas below.
      } finally {
        if (frame) frame.close();
      }
    }
    const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    rgba.set(ctx.getImageData(0, 0, bitmap.width, bitmap.height).data);
    return guess;
  }

  // Loads run one after the other (work); a newer choice makes the one at
  // work give up at its next stage or, while a PNG decodes, at its next
  // piece (the decoder lets messages in every few milliseconds), so the
  // staging buffer only ever holds the newest picture.
  async function load(m) {
    const serial = m.serial;
    const stale = () => serial !== latestLoad;
    if (stale()) return;
    const progress = (text) => {
      if (stale()) throw new Error('a newer picture was chosen');
      post({ type: 'progress', serial, text });
    };
    progress('reading');
    let bytes;
    try {
      bytes = new Uint8Array(await m.file.arrayBuffer());
    } catch (e) {
      post({ type: 'failed', serial, name: m.name, why: 'the file could not be read' });
      return;
    }
    if (stale()) return;
    const header = qvPictureHeader(bytes);
    if (!header) {
      post({ type: 'failed', serial, name: m.name, why: 'it is not a picture (neither PNG nor JPEG)' });
      return;
    }
    if (!wasm._qv_picture_fits(header.width, header.height)) {
      post({ type: 'refused', serial, name: m.name, width: header.width, height: header.height,
        maxSide: wasm._qv_max_side(), maxPixels: wasm._qv_max_pixels() });
      return;
    }
    // Decoded into the module's staging buffer: no copy of a big picture in
    // JavaScript; the current picture stays until the new one is complete.
    // Nothing else runs on the module while the decoder holds a view of it:
    // renders and the rest wait in `work` (see onmessage).
    let width, height, depth, alpha = false, turned = false;
    const target = (w, h, d) => {
      const at = wasm._qv_staging_buffer(w, h, d);
      if (!at) throw new Error('too large');
      return d === 16 ? new Uint16Array(wasm.HEAPU8.buffer, at, w * h * 4) : new Uint8Array(wasm.HEAPU8.buffer, at, w * h * 4);
    };
    try {
      if (header.format === 'png') {
        ({ width, height, depth, alpha } = await qvDecodePng(bytes, wasm, progress, (w, h, d) => wasm._qv_staging_buffer(w, h, d), stale));
      } else {
        progress('decoding (the browser\'s JPEG decoder)');
        const bitmap = await createImageBitmap(new Blob([bytes]), { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
        try {
          width = bitmap.width;
          height = bitmap.height;
          depth = 8;
          // What the browser shows: its frame header's size, turned or not.
          const framed = (width === header.width && height === header.height) ||
            (width === header.height && height === header.width);
          if (framed) turned = await copyPixels(bitmap, target(width, height, 8), header.orientation > 1 || width !== (header.orientation >= 5 ? header.height : header.width));
        } finally {
          bitmap.close();
        }
      }
    } catch (e) {
      wasm._qv_staging_drop();
      if (!stale()) post({ type: 'failed', serial, name: m.name, why: `it is not a picture this page can decode (${e.message || e})` });
      return;
    }
    if (stale()) {
      wasm._qv_staging_drop();
      return;
    }
    const agrees = header.format === 'jpeg'
      ? (width === header.width && height === header.height) || (width === header.height && height === header.width)
      : width === header.width && height === header.height;
    if (!agrees) {
      wasm._qv_staging_drop();
      post({ type: 'failed', serial, name: m.name, why: 'its header and its picture do not agree' });
      return;
    }
    progress('converting');
    wasm._qv_staging_commit(m.bt709 ? 1 : 0);
    pictureAlpha = alpha;
    post({ type: 'loaded', serial, name: m.name, width, height, depth, format: header.format, turned });
  }

  function render(m) {
    setValues(m);
    [cols, colsLength] = indices(m.cols, cols, colsLength);
    [rows, rowsLength] = indices(m.rows, rows, rowsLength);
    const start = performance.now();
    const at = wasm._qv_render_sampled(m.view, values, checksAt, cols, m.cols.length, rows, m.rows.length);
    const bytes = copyOut(at, m.cols.length * m.rows.length * 4);
    const filterMs = performance.now() - start;
    const reply = { type: 'rendered', id: m.id, width: m.cols.length, height: m.rows.length, bytes, filterMs,
      pictureWidth: wasm._qv_picture_width(), pictureHeight: wasm._qv_picture_height() };
    const transfer = [bytes.buffer];
    if (m.side) {
      // The charts, the threshold line and (when asked) the scatter's counts.
      // The mask chart: the boxes the page makes its mask with (m.side.maskChecks).
      const chart = wasm._qv_chart(m.side.chartSize, values, checksAt);
      reply.chart = copyOut(chart, m.side.chartSize * m.side.chartSize * 4);
      setValues({ ...m, checks: m.side.maskChecks });
      const chartMask = wasm._qv_chart(m.side.chartSize, values, checksAt);
      reply.chartMask = copyOut(chartMask, m.side.chartSize * m.side.chartSize * 4);
      setValues(m);
      const table = wasm._qv_thresholds(values);
      reply.thresholds = new Int32Array(wasm.HEAPU8.buffer, table, 4096).slice();
      if (m.side.scatter) {
        const { width, height, chromaMax } = m.side.scatter;
        // The counts as faint dots, log-scaled, magnitude 0 at the bottom.
        const at = wasm._qv_scatter(width, height, chromaMax);
        const counts = new Uint32Array(wasm.HEAPU8.buffer, at, width * height);
        let most = 1;
        for (const c of counts) if (c > most) most = c;
        const scale = 1 / Math.log(1 + most);
        const dots = new Uint8Array(width * height * 4);
        for (let row = 0; row < height; ++row) {
          for (let col = 0; col < width; ++col) {
            const c = counts[row * width + col];
            if (c === 0) continue;
            const o = ((height - 1 - row) * width + col) * 4;
            dots[o] = 30; dots[o + 1] = 80; dots[o + 2] = 190;
            dots[o + 3] = Math.round(255 * (0.2 + 0.6 * Math.log(1 + c) * scale));
          }
        }
        reply.scatter = dots;
        transfer.push(dots.buffer);
      }
      transfer.push(reply.chart.buffer, reply.chartMask.buffer, reply.thresholds.buffer);
    }
    post(reply, transfer);
  }

  async function exportPicture(m) {
    setValues(m);
    const w = wasm._qv_picture_width(), h = wasm._qv_picture_height();
    // original, result, mask: the whole picture as qv_render gives it.
    const view = { decoded: 0, result: 1, mask: 2 }[m.kind];
    // A 16-bit picture downloads at 16 bits, as qv-gray writes it.
    const deep = wasm._qv_render_deep(view, values, checksAt);
    const samples = deep ? new Uint16Array(wasm.HEAPU8.buffer, deep, w * h * 4).slice() : copyOut(wasm._qv_render(view, values, checksAt), w * h * 4);
    const blob = await qvEncodePng(w, h, samples, deep ? pictureAlpha || (m.kind === 'result' && m.key > 0) : true);
    post({ type: 'exported', id: m.id, kind: m.kind, blob, width: w, height: h });
  }

  function probe(m) {
    setValues(m);
    const at = wasm._qv_probe(m.x, m.y, values);
    const v = at ? Array.from(new Int32Array(wasm.HEAPU8.buffer, at, 5)) : null;
    post({ type: 'probed', id: m.id, x: m.x, y: m.y, values: v });
  }

  const started = createQvModule().then((module) => {
    wasm = module;
    // The filter's parameter table, which the page builds its controls from.
    const parameters = JSON.parse(wasm.UTF8ToString(wasm._qv_parameters_json()));
    const count = (kind) => parameters.filter((p) => p.kind === kind).length;
    values = wasm._qv_malloc((count('slider') + count('check')) * 4);
    checksAt = values + count('slider') * 4;
    post({ type: 'ready', parameters });
  }, (e) => post({ type: 'broken', why: String(e) }));

  async function handle(m) {
    switch (m.type) {
      case 'load': await load(m); break;
      case 'test-picture':
        if (m.serial !== latestLoad) break;
        wasm._qv_load_test_picture(m.bt709 ? 1 : 0);
        pictureAlpha = true;
        post({ type: 'loaded', serial: m.serial, name: m.name, width: wasm._qv_picture_width(),
          height: wasm._qv_picture_height(), depth: 8, format: 'png' });
        break;
      case 'render': render(m); break;
      case 'export': await exportPicture(m); break;
      case 'probe': probe(m); break;
      default: break;
    }
  }

  // A newer choice is known at once (a load at work sees it and stops); the
  // work itself waits its turn.
  self.onmessage = async (e) => {
    const m = e.data;
    if (m.type === 'load' || m.type === 'test-picture') latestLoad = m.serial;
    await started;
    if (!wasm) return;
    work = work.then(() => handle(m)).catch(() => {});
  };
}
