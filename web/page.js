// The tuning page: controls in, the filter (qv_wasm.js) in the middle, the
// views, the check chart, the threshold plot and the settings text out.
// A classic script, so that the page also works opened from the disk.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);
  const sliderIds = ['curve', 'strength', 'tolerance'];
  const checkIds = ['nonGrayWhite', 'makeGray', 'grayBlack', 'checkMode'];
  const checkLabels = ['灰色以外白', '灰色化', '灰色部分黒', '確認モード'];
  const sliderLabels = ['カーブ', '強さ', '許容'];
  const defaults = [50, 50, 10];
  const chartSize = 192;
  const testPictureName = 'built-in test picture';
  const plot = { left: 46, right: 10, top: 10, bottom: 30 };

  let wasm = null;
  let values = 0;      // 7 int32 in the module: sliders, then checks
  let maskValues = 0;  // the same with the mask's boxes
  let pending = false;
  let pictureName = '';
  let pictureSerial = 0;
  let scatterKey = '';
  let scatterImage = null;
  let drawnSide = '';

  // What was drawn last, and the render times of the last changes in
  // milliseconds (read by the page test).
  const stats = { renders: 0, drawn: '', picture: '', filterMs: [], putMs: [], drawMs: [] };
  window.qvStats = stats;
  window.qvSettings = () => JSON.stringify(current());

  function current() {
    return {
      sliders: sliderIds.map((id) => Number($(id).value)),
      checks: checkIds.map((id) => ($(id).checked ? 1 : 0)),
      bt709: $('bt709').checked,
      view: Number(document.querySelector('input[name=view]:checked').value),
    };
  }

  function showMessage(text) {
    const m = $('message');
    m.textContent = text;
    m.hidden = !text;
  }

  function requestRender() {
    if (pending || !wasm) return;
    pending = true;
    requestAnimationFrame(draw);
  }

  // Canvases kept in memory rather than on the GPU: the page writes them
  // whole with putImageData, which then is a copy instead of an upload.
  function context(canvas) { return canvas.getContext('2d', { willReadFrequently: true }); }

  function int32s() { return new Int32Array(wasm.HEAPU8.buffer); }

  function draw() {
    pending = false;
    const start = performance.now();
    const s = current();
    const heap = int32s();
    heap.set([...s.sliders, ...s.checks], values >> 2);
    heap.set([...s.sliders, 1, 0, 1, s.checks[3]], maskValues >> 2);
    wasm._qv_set_matrix(s.bt709 ? 1 : 0);

    const w = wasm._qv_picture_width(), h = wasm._qv_picture_height();
    const outWidth = s.view === 3 ? 2 * w : w;
    const at = wasm._qv_render(s.view, values, values + 12);
    const filtered = performance.now();
    const canvas = $('view');
    if (canvas.width !== outWidth) canvas.width = outWidth;
    if (canvas.height !== h) canvas.height = h;
    const bytes = new Uint8ClampedArray(wasm.HEAPU8.buffer, at, outWidth * h * 4);
    context(canvas).putImageData(new ImageData(bytes, outWidth, h), 0, 0);
    const put = performance.now();

    // The chart and the plot do not change with the view.
    const sideKey = JSON.stringify([s.sliders, s.checks, s.bt709, pictureSerial]);
    if (sideKey !== drawnSide) {
      drawChart($('chart'), values);
      drawChart($('chart-mask'), maskValues);
      drawPlot(s);
      drawnSide = sideKey;
    }
    writeSettings(s);
    $('view-note').textContent = `${pictureName}, ${w} x ${h}` + (s.view === 3 ? ': original left, mask right' : '');

    const end = performance.now();
    stats.drawn = JSON.stringify(s);
    stats.picture = pictureName;
    stats.renders += 1;
    stats.filterMs.push(filtered - start);
    stats.putMs.push(put - filtered);
    stats.drawMs.push(end - start);
    if (stats.drawMs.length > 500) { stats.filterMs.shift(); stats.putMs.shift(); stats.drawMs.shift(); }
  }

  function drawChart(canvas, settings) {
    const at = wasm._qv_chart(chartSize, settings, settings + 12);
    const bytes = new Uint8ClampedArray(wasm.HEAPU8.buffer, at, chartSize * chartSize * 4);
    context(canvas).putImageData(new ImageData(bytes, chartSize, chartSize), 0, 0);
  }

  // The picture's pixels as faint dots, made again only when the picture,
  // the matrix or the plot's height changes.
  function scatter(width, height, chromaMax) {
    const key = `${pictureSerial}/${wasm._qv_picture_width()}/${chromaMax}/${$('bt709').checked}`;
    if (key === scatterKey) return scatterImage;
    const at = wasm._qv_scatter(width, height, chromaMax);
    const counts = new Uint32Array(wasm.HEAPU8.buffer, at, width * height);
    let most = 1;
    for (const c of counts) if (c > most) most = c;
    const image = new ImageData(width, height);
    const scale = 1 / Math.log(1 + most);
    for (let row = 0; row < height; ++row) {
      for (let col = 0; col < width; ++col) {
        const c = counts[row * width + col];
        if (c === 0) continue;
        const o = ((height - 1 - row) * width + col) * 4;  // magnitude 0 at the bottom
        image.data.set([30, 80, 190, Math.round(255 * (0.2 + 0.6 * Math.log(1 + c) * scale))], o);
      }
    }
    scatterKey = key;
    scatterImage = image;
    return image;
  }

  function drawPlot(s) {
    const canvas = $('plot');
    const ctx = context(canvas);
    const W = canvas.width - plot.left - plot.right, H = canvas.height - plot.top - plot.bottom;
    const at = wasm._qv_thresholds(...s.sliders);
    const ends = new Int32Array(wasm.HEAPU8.buffer, at, 4096);
    const highest = Math.max(ends[0], ends[4095]);
    const chromaMax = Math.max(2304, Math.ceil((highest + 1) / 512) * 512);
    const dots = scatter(W, H, chromaMax);
    const table = new Int32Array(wasm.HEAPU8.buffer, at, 4096);  // memory may have grown meanwhile
    const x = (luma) => plot.left + (luma / 4095) * W;
    const y = (m) => plot.top + H - (Math.max(0, Math.min(m, chromaMax)) / chromaMax) * H;

    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#fff';
    ctx.fillRect(plot.left, plot.top, W, H);
    ctx.putImageData(dots, plot.left, plot.top);

    ctx.beginPath();
    ctx.moveTo(x(0), y(0));
    for (let i = 0; i < 4096; i += 4) ctx.lineTo(x(i), y(table[i]));
    ctx.lineTo(x(4095), y(table[4095]));
    ctx.lineTo(x(4095), y(0));
    ctx.closePath();
    ctx.fillStyle = 'rgba(0, 0, 0, 0.07)';
    ctx.fill();
    ctx.beginPath();
    for (let i = 0; i < 4096; i += 4) ctx.lineTo(x(i), y(table[i]));
    ctx.lineTo(x(4095), y(table[4095]));
    ctx.strokeStyle = '#d9480f';
    ctx.lineWidth = 2;
    ctx.stroke();

    ctx.strokeStyle = '#888';
    ctx.lineWidth = 1;
    ctx.strokeRect(plot.left + 0.5, plot.top + 0.5, W - 1, H - 1);
    ctx.fillStyle = '#444';
    ctx.font = '11px sans-serif';
    ctx.textAlign = 'center';
    for (const luma of [0, 1024, 2048, 3072, 4095]) ctx.fillText(String(luma), x(luma), plot.top + H + 13);
    ctx.fillText('luma', plot.left + W / 2, plot.top + H + 26);
    ctx.textAlign = 'right';
    for (let m = 0; m <= chromaMax; m += chromaMax > 3000 ? 1024 : 512) ctx.fillText(String(m), plot.left - 4, y(m) + 4);
    ctx.save();
    ctx.translate(11, plot.top + H / 2);
    ctx.rotate(-Math.PI / 2);
    ctx.textAlign = 'center';
    ctx.fillText('max(|cb|, |cr|)', 0, 0);
    ctx.restore();
  }

  function shellWord(word) {
    return /^[\w./+-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
  }

  function writeSettings(s) {
    const [curve, strength, tolerance] = s.sliders;
    // qv-gray reads PNG: other pictures are named as if converted to PNG first.
    const input = pictureName === testPictureName ? 'out/test-picture.png' : pictureName.replace(/\.[^./]*$/, '') + '.png';
    const output = input.replace(/\.png$/i, '') + '-qv.png';
    const flags = ['--non-gray-white', '--make-gray', '--gray-black', '--check-mode'].filter((_, i) => s.checks[i]);
    $('text-cli').value = ['qv-gray apply', shellWord(input), shellWord(output), '--curve', curve, '--strength', strength,
      '--tolerance', tolerance, ...flags, ...(s.bt709 ? ['--matrix', 'bt709'] : [])].join(' ');

    // The frei0r parameters are doubles 0..1 that the plug-in maps with
    // rounding onto the sliders' ranges, then the boxes and BT.709 as y/n.
    const params = [curve / 100, strength / 100, (tolerance + 500) / 1000].map(String)
      .concat([...s.checks, s.bt709 ? 1 : 0].map((on) => (on ? 'y' : 'n')));
    $('text-ffmpeg').value = `ffmpeg -i in.mp4 -vf 'frei0r=filter_name=qv_gray:filter_params=${params.join('|')},format=yuv420p' out.mp4`;

    $('text-host').value = sliderLabels.map((l, i) => `${l} ${s.sliders[i]}`).join(', ') + '; ' +
      checkLabels.map((l, i) => `${l} ${s.checks[i] ? 'on' : 'off'}`).join(', ');
  }

  async function loadFile(file) {
    if (!file || !wasm) return;
    let bitmap;
    try {
      bitmap = await createImageBitmap(file, { colorSpaceConversion: 'none', premultiplyAlpha: 'none' });
    } catch (e) {
      showMessage(`Could not read "${file.name}": it is not a picture this browser can decode. The previous picture stays.`);
      return;
    }
    const w = bitmap.width, h = bitmap.height;
    const canvas = document.createElement('canvas');
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext('2d', { willReadFrequently: true });
    ctx.drawImage(bitmap, 0, 0);
    bitmap.close();
    const data = ctx.getImageData(0, 0, w, h).data;
    const at = wasm._qv_picture_buffer(w, h);
    if (!at) {
      showMessage(`"${file.name}" is ${w} x ${h}: the page takes pictures up to 40 megapixels and 16000 pixels ` +
        'on a side. The previous picture stays.');
      return;
    }
    wasm.HEAPU8.set(data, at);
    wasm._qv_picture_loaded($('bt709').checked ? 1 : 0);
    pictureName = file.name;
    pictureSerial += 1;
    showMessage('');
    requestRender();
  }

  function loadTestPicture() {
    wasm._qv_load_test_picture($('bt709').checked ? 1 : 0);
    pictureName = testPictureName;
    pictureSerial += 1;
    showMessage('');
    requestRender();
  }

  async function copy(id) {
    const field = $(id);
    try {
      await navigator.clipboard.writeText(field.value);
    } catch (e) {
      field.select();
      document.execCommand('copy');
    }
  }

  function wire() {
    for (const id of sliderIds) {
      $(id).addEventListener('input', () => {
        $(`${id}-value`).value = $(id).value;
        requestRender();
      });
    }
    for (const id of [...checkIds, 'bt709']) $(id).addEventListener('change', requestRender);
    for (const r of document.querySelectorAll('input[name=view]')) r.addEventListener('change', requestRender);
    $('defaults').addEventListener('click', () => {
      sliderIds.forEach((id, i) => { $(id).value = defaults[i]; $(`${id}-value`).value = defaults[i]; });
      requestRender();
    });
    $('file').addEventListener('change', (e) => {
      const chosen = e.target.files[0];
      e.target.value = '';  // so that choosing the same file again reloads it
      loadFile(chosen);
    });
    $('test-picture').addEventListener('click', loadTestPicture);
    document.addEventListener('dragover', (e) => e.preventDefault());
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      if (e.dataTransfer && e.dataTransfer.files.length) loadFile(e.dataTransfer.files[0]);
    });
    for (const b of document.querySelectorAll('button[data-copy]')) b.addEventListener('click', () => copy(b.dataset.copy));
  }

  wire();
  sliderIds.forEach((id) => { $(`${id}-value`).value = $(id).value; });
  if (typeof createQvModule !== 'function' || typeof WebAssembly !== 'object') {
    showMessage('This browser cannot run the filter: qv_wasm.js did not load, or WebAssembly is missing.');
    return;
  }
  createQvModule().then((module) => {
    wasm = module;
    values = wasm._qv_malloc(7 * 4);
    maskValues = wasm._qv_malloc(7 * 4);
    loadTestPicture();
    window.qvReady = true;
  }, (e) => {
    showMessage(`The filter could not start in this browser (WebAssembly with SIMD is needed): ${e}`);
  });
})();
