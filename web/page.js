// The tuning page: controls in; the filter, in a Worker, in the middle; the
// view, the check chart, the threshold plot and the settings texts out.
// A classic script, so that the page also works opened from the disk.
'use strict';

(function () {
  const $ = (id) => document.getElementById(id);

  // The filter's parameters come from its own table: the Worker reads
  // qv_parameters_json() from the module and hands it over with 'ready'. The
  // controls, the number boxes, the address and the stored settings, and the
  // copied texts are all made from it. What only the page knows of them is
  // here:
  // - a parameter's key (its controls' ids, its name in the address and the
  //   stored settings) is the table's name in camel case without dots:
  //   "non-gray white" -> nonGrayWhite, "BT.709" -> bt709;
  // - qv-gray's option is "--" and the name with dashes for spaces; the
  //   matrix option is spelt --matrix bt709;
  // - the mask is non-gray white and gray black on, make gray off, check
  //   mode as set (maskBoxes);
  // - the frei0r value is the slider's place in its range (0..1), a box y or
  //   n, in table order.
  let sliders = [], checks = [], matrixParameter = null, presets = [];
  const keyOf = (name) => name.toLowerCase().replace(/\./g, '').split(/[ -]/)
    .map((word, i) => (i === 0 ? word : word.charAt(0).toUpperCase() + word.slice(1))).join('');
  const option = (p) => `--${p.en.replace(/ /g, '-')}`;
  const maskOn = { nonGrayWhite: 1, makeGray: 0, grayBlack: 1 };
  const maskBoxes = (boxes) => checks.map((p, i) => (p.name in maskOn ? maskOn[p.name] : boxes[i]));

  function takeParameters(table) {
    const rows = table.map((p) => ({ name: keyOf(p.name), en: p.name, ja: p.label, kind: p.kind, min: p.min, max: p.max,
      def: p.default, help: p.help }));
    sliders = rows.filter((p) => p.kind === 'slider');
    checks = rows.filter((p) => p.kind === 'check');
    matrixParameter = rows.find((p) => p.name === 'bt709') || null;
    presets = table.filter((p) => p.kind === 'preset');
  }

  const VIEWS = { original: 0, result: 1, mask: 2, sideBySide: 3, divider: 4 };
  const chartSize = 192;
  const testPictureName = 'built-in test picture';
  const plot = { left: 46, right: 10, top: 10, bottom: 30 };
  const storageKey = 'qv-gray tuning page';

  let worker = null;
  let picture = { name: '', width: 0, height: 0, depth: 8, format: 'png', serial: 0 };
  let loadSerial = 0;
  let renderId = 0;
  let inFlight = null;     // the render request the worker is working on
  let wanted = false;      // a redraw is due
  let scheduled = false;   // a frame callback is waiting
  let sideKey = '', scatterKey = '', scatter = null, scatterImage = null, thresholds = null;
  let chromaMax = 2304;
  const zoom = { fit: true, scale: 1, cx: 0, cy: 0, divider: 0.5 };  // scale: device pixels per view pixel
  const pending = new Map();  // export and probe replies by id

  // What was drawn last, and the times of the last redraws in milliseconds
  // (read by the page test and the benchmark).
  const stats = { loading: [], renders: 0, drawn: '', picture: '', geometry: '', filterMs: [], putMs: [], drawMs: [], frameMs: [] };
  window.qvStats = stats;
  // The controls and the view's zoom, pan and divider, as the last redraw
  // should have drawn them (the page test compares it with stats.drawn).
  window.qvSettings = () => JSON.stringify({ ...current(), zoom });

  function current() {
    return {
      sliders: sliders.map((p) => Number($(p.name).value)),
      checks: checks.map((p) => ($(p.name).checked ? 1 : 0)),
      bt709: $('bt709').checked,
      view: Number(document.querySelector('input[name=view]:checked').value),
      key: Number($('key').value),
      keySoftness: Number($('key-softness').value),
    };
  }

  function showMessage(text) {
    const m = $('message');
    m.textContent = text;
    m.hidden = !text;
  }

  function showProgress(text) {
    $('progress-text').textContent = text;
    $('progress').hidden = !text;
  }

  // ---- controls, made from the table

  function buildControls() {
    const sliderBox = $('sliders');
    for (const p of sliders) {
      const row = document.createElement('div');
      row.className = 'slider';
      row.innerHTML = `<label for="${p.name}"><span lang="ja">${p.ja}</span> <span class="en">${p.en}</span></label>` +
        `<input type="range" id="${p.name}" min="${p.min}" max="${p.max}" value="${p.def}" step="1">` +
        `<input type="number" id="${p.name}-value" min="${p.min}" max="${p.max}" value="${p.def}" step="1" ` +
        `aria-label="${p.en} value">`;
      row.title = p.help;
      sliderBox.insertBefore(row, $('defaults'));
    }
    $('defaults').textContent = `Defaults (${sliders.map((p) => p.def).join(', ')})`;
    const checkBox = $('checks');
    const matrix = checkBox.querySelector('.matrix');
    for (const p of checks) {
      const label = document.createElement('label');
      label.className = 'check';
      label.innerHTML = `<input type="checkbox" id="${p.name}"> <span lang="ja">${p.ja}</span> <span class="en">${p.en}</span>`;
      label.title = p.help;
      checkBox.insertBefore(label, matrix);
      $(p.name).checked = p.def === 1;
    }
    if (matrixParameter) {
      matrix.title = matrixParameter.help;
      $('bt709').checked = matrixParameter.def === 1;
    }
    buildPresets();
  }

  // The presets menu: each sets every slider and box (values in the table's
  // order), the matrix stays; the menu returns to its first line.
  function buildPresets() {
    const menu = $('preset');
    for (const p of presets) {
      const o = document.createElement('option');
      o.value = p.name;
      o.textContent = `${p.title} (${p.label})`;
      o.title = p.help;
      menu.append(o);
    }
    menu.addEventListener('change', () => {
      const p = presets.find((q) => q.name === menu.value);
      menu.value = '';
      if (!p) return;
      sliders.forEach((s, i) => setSlider(s, p.values[i]));
      checks.forEach((c, i) => { $(c.name).checked = p.values[sliders.length + i] === 1; });
      requestRender();
    });
  }

  // ---- settings in the address and in local storage

  function encodeSettings(s) {
    const q = new URLSearchParams();
    sliders.forEach((p, i) => q.set(p.name, s.sliders[i]));
    checks.forEach((p, i) => q.set(p.name, s.checks[i]));
    q.set('bt709', s.bt709 ? 1 : 0);
    q.set('view', s.view);
    if (s.key) { q.set('key', s.key); q.set('key-softness', s.keySoftness); }
    return q.toString();
  }

  function applySettings(text) {
    const q = new URLSearchParams(text);
    for (const p of sliders) {
      const v = Number(q.get(p.name));
      if (q.has(p.name) && Number.isInteger(v) && v >= p.min && v <= p.max) setSlider(p, v);
    }
    for (const p of checks) if (q.has(p.name)) $(p.name).checked = q.get(p.name) === '1';
    if (q.has('bt709')) $('bt709').checked = q.get('bt709') === '1';
    const view = document.querySelector(`input[name=view][value="${q.get('view')}"]`);
    if (view) view.checked = true;
    $('key').value = ['1', '2'].includes(q.get('key')) ? q.get('key') : '0';
    const softness = Number(q.get('key-softness'));
    $('key-softness').value = $('key-softness-value').value = Number.isInteger(softness) && softness >= 0 && softness <= 500 ? softness : 0;
  }

  // The address and the stored settings follow the controls a moment later
  // (browsers limit how often a page may change its address).
  let rememberTimer = 0;
  function remember(s) {
    clearTimeout(rememberTimer);
    rememberTimer = setTimeout(() => rememberNow(s), 250);
  }

  function rememberNow(s) {
    const text = encodeSettings(s);
    if (location.hash.slice(1) !== text) history.replaceState(null, '', `#${text}`);
    try {
      localStorage.setItem(storageKey, JSON.stringify({ settings: text, frei0rPath: $('frei0r-path').value,
        program: $('host-program').value }));
    } catch (e) { /* storage off: the address still holds the settings */ }
  }

  function restore() {
    let stored = null;
    try { stored = JSON.parse(localStorage.getItem(storageKey) || 'null'); } catch (e) { stored = null; }
    if (stored && stored.frei0rPath) $('frei0r-path').value = stored.frei0rPath;
    if (stored && stored.program && programs[stored.program]) $('host-program').value = stored.program;
    // A link's settings win over the stored ones. Stored settings that are not
    // the defaults are said, with a way back to the defaults, until a control
    // changes.
    if (location.hash.length > 1) {
      applySettings(location.hash.slice(1));
    } else if (stored && stored.settings) {
      const before = encodeSettings(current());
      applySettings(stored.settings);
      const after = current();
      if (encodeSettings(after) !== before) {
        $('restored-note').hidden = false;
        settingsShown = encodeSettings(after);
      }
    }
  }

  // Hides the earlier visit's note once the settings are the user's own.
  let settingsShown = '';
  function settingsChanged(s) {
    if (!settingsShown || encodeSettings(s) === settingsShown) return;
    settingsShown = '';
    $('restored-note').hidden = true;
  }

  function useDefaults() {
    for (const p of sliders) setSlider(p, p.def);
    for (const p of checks) $(p.name).checked = p.def === 1;
    if (matrixParameter) $('bt709').checked = matrixParameter.def === 1;
    settingsShown = '';
    $('restored-note').hidden = true;
    sideKey = '';
    requestRender();
  }

  function setSlider(p, v) {
    $(p.name).value = v;
    $(`${p.name}-value`).value = v;
  }

  // ---- the view: which picture pixel each canvas pixel shows

  function viewSize(s) {
    const w = picture.width, h = picture.height;
    return { w: s.view === VIEWS.sideBySide ? 2 * w : w, h };
  }

  function layout(s) {
    const viewport = $('viewport');
    const canvas = $('view');
    const dpr = window.devicePixelRatio || 1;
    const cssWidth = Math.max(1, viewport.clientWidth);
    const { w, h } = viewSize(s);
    // The viewport takes the picture's shape, up to most of the window's height.
    const cssHeight = Math.max(120, Math.min(Math.round(window.innerHeight * 0.72), Math.ceil(cssWidth * h / Math.max(1, w))));
    if (viewport.style.height !== `${cssHeight}px`) viewport.style.height = `${cssHeight}px`;
    const cw = Math.max(1, Math.round(cssWidth * dpr)), ch = Math.max(1, Math.round(cssHeight * dpr));
    if (zoom.fit) {
      zoom.scale = Math.min(cw / w, ch / h);
      zoom.cx = w / 2;
      zoom.cy = h / 2;
    }
    const scale = zoom.scale;
    const left = zoom.cx - cw / 2 / scale, top = zoom.cy - ch / 2 / scale;
    const divide = s.view === VIEWS.divider ? Math.round(cw * zoom.divider) : -1;
    const cols = new Int32Array(cw), rows = new Int32Array(ch);
    for (let i = 0; i < cw; ++i) {
      const x = Math.floor(left + (i + 0.5) / scale);
      cols[i] = x < 0 || x >= w ? -1 : divide >= 0 && i >= divide ? x + picture.width : x;
    }
    for (let j = 0; j < ch; ++j) {
      const y = Math.floor(top + (j + 0.5) / scale);
      rows[j] = y < 0 || y >= h ? -1 : y;
    }
    canvas.style.width = `${cssWidth}px`;
    canvas.style.height = `${cssHeight}px`;
    return { cols, rows, cw, ch, scale, left, top, dpr, divide };
  }

  // The picture pixel under a point of the canvas (CSS pixels), or null.
  function pictureAt(cssX, cssY) {
    const g = lastGeometry;
    if (!g) return null;
    const i = Math.floor(cssX * g.dpr), j = Math.floor(cssY * g.dpr);
    if (i < 0 || j < 0 || i >= g.cols.length || j >= g.rows.length) return null;
    const x = g.cols[i], y = g.rows[j];
    if (x < 0 || y < 0) return null;
    return { x: x % picture.width, y, half: x >= picture.width ? 'mask' : 'original' };
  }

  let lastGeometry = null;
  // For the tests: the view column and row each canvas pixel shows (-1: none).
  window.qvShownMap = () => ({ cols: lastGeometry.cols, rows: lastGeometry.rows });

  // ---- drawing

  function requestRender() {
    wanted = true;
    if (!scheduled) {
      scheduled = true;
      requestAnimationFrame(frame);
    }
  }

  function frame() {
    scheduled = false;
    if (!worker || !picture.width || inFlight || !wanted) return;
    wanted = false;
    const s = current();
    const g = layout(s);
    const side = JSON.stringify([s.sliders, s.checks, s.bt709, picture.serial]);
    const message = { type: 'render', id: ++renderId, view: s.view === VIEWS.divider ? VIEWS.sideBySide : s.view,
      sliders: s.sliders, checks: s.checks, bt709: s.bt709, key: s.key, keySoftness: s.keySoftness, cols: g.cols, rows: g.rows };
    if (side !== sideKey) {
      const plotCanvas = $('plot');
      const W = plotCanvas.width - plot.left - plot.right, H = plotCanvas.height - plot.top - plot.bottom;
      const key = `${picture.serial}/${chromaMax}/${s.bt709}`;
      message.side = { chartSize, maskChecks: maskBoxes(s.checks), scatter: key === scatterKey ? null : { width: W, height: H, chromaMax } };
      message.sideKey = side;
      message.scatterKey = key;
    }
    inFlight = { message, settings: JSON.stringify({ ...s, zoom }), geometry: g, start: performance.now(), serial: picture.serial,
      texts: s };
    worker.postMessage(message);
    writeSettings(s);
    remember(s);
    settingsChanged(s);
  }

  function rendered(m) {
    const request = inFlight;
    inFlight = null;
    if (!request || request.message.id !== m.id) return;
    const putStart = performance.now();
    const canvas = $('view');
    if (canvas.width !== m.width) canvas.width = m.width;
    if (canvas.height !== m.height) canvas.height = m.height;
    context(canvas).putImageData(new ImageData(new Uint8ClampedArray(m.bytes.buffer), m.width, m.height), 0, 0);
    lastGeometry = request.geometry;
    const put = performance.now();
    if (m.chart) {
      context($('chart')).putImageData(new ImageData(new Uint8ClampedArray(m.chart.buffer), chartSize, chartSize), 0, 0);
      context($('chart-mask')).putImageData(new ImageData(new Uint8ClampedArray(m.chartMask.buffer), chartSize, chartSize), 0, 0);
      thresholds = m.thresholds;
      if (m.scatter) {
        scatter = m.scatter;
        scatterKey = request.message.scatterKey;
      }
      sideKey = request.message.sideKey;
      const highest = Math.max(thresholds[0], thresholds[4095]);
      const needed = Math.max(2304, Math.ceil((highest + 1) / 512) * 512);
      if (needed !== chromaMax) {
        chromaMax = needed;
        sideKey = '';  // the scatter again, on the new scale
        wanted = true;
      }
      drawPlot();
    }
    const s = JSON.parse(request.settings);
    const { w, h } = { w: picture.width, h: picture.height };
    $('view-note').textContent = `${picture.name}, ${w} x ${h}` + (picture.depth === 16 ? ', 16 bits a sample' : '') +
      ({ 3: ': original left, mask right', 4: ': original left of the divider, mask right' }[s.view] || '');
    $('zoom-value').value = zoom.fit ? `fit (${Math.round(request.geometry.scale * 100 / request.geometry.dpr)} %)`
      : `${Math.round(zoom.scale * 100 / request.geometry.dpr)} %`;
    const end = performance.now();
    stats.drawn = request.settings;
    stats.picture = picture.name;
    stats.geometry = JSON.stringify({ fit: zoom.fit, scale: zoom.scale, cx: zoom.cx, cy: zoom.cy, w: m.width, h: m.height,
      divider: zoom.divider });
    stats.renders += 1;
    stats.drawnAt = end;
    for (const [list, value] of [[stats.filterMs, m.filterMs], [stats.putMs, put - putStart], [stats.drawMs, end - putStart],
      [stats.frameMs, end - request.start]]) {
      list.push(value);
      if (list.length > 500) list.shift();
    }
    if (wanted) requestRender();
  }

  // Canvases kept in memory rather than on the GPU: the page writes them
  // whole with putImageData, which then is a copy instead of an upload.
  function context(canvas) { return canvas.getContext('2d', { willReadFrequently: true }); }

  function drawPlot() {
    const canvas = $('plot');
    const ctx = context(canvas);
    const W = canvas.width - plot.left - plot.right, H = canvas.height - plot.top - plot.bottom;
    const table = thresholds;
    const x = (luma) => plot.left + (luma / 4095) * W;
    const y = (m) => plot.top + H - (Math.max(0, Math.min(m, chromaMax)) / chromaMax) * H;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    ctx.fillStyle = '#fff';
    ctx.fillRect(plot.left, plot.top, W, H);
    if (scatter && scatter.length === W * H * 4) {
      if (!scatterImage || scatterImage.source !== scatter) {
        scatterImage = { source: scatter, image: new ImageData(new Uint8ClampedArray(scatter.buffer), W, H) };
      }
      ctx.putImageData(scatterImage.image, plot.left, plot.top);
    }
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
    // The last label ends at the plot's right edge, inside the canvas.
    for (const luma of [0, 1024, 2048, 3072, 4095]) {
      ctx.textAlign = luma === 4095 ? 'right' : 'center';
      ctx.fillText(String(luma), luma === 4095 ? x(luma) + 2 : x(luma), plot.top + H + 13);
    }
    ctx.textAlign = 'center';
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

  // ---- the settings as texts to paste elsewhere

  function shellWord(word) {
    return /^[\w./+=:@%-]+$/.test(word) ? word : `'${word.replace(/'/g, `'\\''`)}'`;
  }

  // The file qv-gray and ffmpeg read: the chosen PNG itself; for a JPEG, the
  // decoded picture saved as PNG with the download button (ffmpeg's JPEG
  // decoder gives other pixels than the browser's).
  function inputName() {
    if (picture.name === testPictureName) return 'out/test-picture.png';
    const base = picture.name.replace(/\.[^./]*$/, '');
    return picture.format === 'png' && /\.png$/i.test(picture.name) ? picture.name : `${base}-decoded.png`;
  }

  // What the copied commands name their output, in the folder where they run;
  // a download is named the same with "-page" added, so that running a
  // command there never overwrites what the page gave.
  function outputName(kind) {
    return inputName().replace(/^.*\//, '').replace(/\.png$/i, '') + (kind === 'mask' ? '-mask.png' : '-qv.png');
  }
  function downloadName(kind) {
    if (kind === 'decoded') return inputName().replace(/^.*\//, '');  // what the commands read
    return outputName(kind).replace(/\.png$/, '-page.png');
  }

  // The texts for what the page shows: the mask in the mask views, the
  // result (the boxes as set) in the result and original views.
  function settingsTexts(s) {
    const mask = s.view === VIEWS.mask || s.view === VIEWS.sideBySide || s.view === VIEWS.divider;
    const boxes = mask ? maskBoxes(s.checks) : s.checks;
    const input = inputName();
    const output = outputName(mask ? 'mask' : 'result');
    const flags = mask
      ? ['--mask', ...checks.filter((p, i) => p.name === 'checkMode' && s.checks[i]).map(option)]
      : checks.filter((_, i) => s.checks[i]).map(option);
    const cli = ['qv-gray', 'apply', input, output, ...sliders.flatMap((p, i) => [option(p), String(s.sliders[i])]), ...flags,
      ...(s.bt709 ? ['--matrix', 'bt709'] : []),
      ...(s.key && !mask ? ['--key', s.key === 1 ? 'gray' : 'non-gray', '--key-softness', String(s.keySoftness)] : [])].map(shellWord).join(' ');

    // frei0r: the sliders as their place in the range, the boxes and BT.709
    // as y/n. ffmpeg 5.1 hands frei0r rows padded to 16 pixels: a width that
    // is not a multiple of 16 is padded before the filter and cropped after.
    const params = sliders.map((p, i) => String((s.sliders[i] - p.min) / (p.max - p.min)))
      .concat([...boxes, s.bt709 ? 1 : 0].map((on) => (on ? 'y' : 'n')));
    const padded = picture.width % 16 !== 0;
    const filters = ['format=rgba', ...(padded ? ['pad=w=ceil(iw/16)*16:h=ih'] : []),
      `frei0r=filter_name=qv_gray:filter_params=${params.join('|')}`,
      ...(padded ? [`crop=${picture.width}:${picture.height}:0:0`] : [])];
    const folder = $('frei0r-path').value.trim() || '/usr/lib/frei0r-1';
    const ffmpeg = `FREI0R_PATH=${shellWord(folder)} ffmpeg -i ${shellWord(input)} -vf ${shellWord(filters.join(','))} ` +
      `${shellWord(output)}`;

    const host = hostValues($('host-program').value, s, boxes);

    const notes = [];
    if (padded && s.checks[checks.findIndex((p) => p.name === 'checkMode')] && picture.width < picture.height) {
      notes.push('Check mode on a picture narrower than tall: ffmpeg draws the chart for the padded width, so the chart ' +
        'differs from the page\'s; every other pixel is the same.');
    }
    if (picture.depth === 16) {
      notes.push('This picture has 16 bits a sample: the frei0r plug-in takes 8, so ffmpeg rounds it first and pixels near ' +
        'the threshold can differ. qv-gray reads the 16 bits, as the page does.');
    }
    const what = mask ? 'These make the mask, as the page shows it' : 'These make the result with the boxes as set' +
      (s.view === VIEWS.original ? ' (the view shows the original)' : '');
    return { cli, ffmpeg, host, notes, what: `${what}. Run them where ${input} is.` };
  }

  // The values as each program's panel shows them. Kdenlive shows a slider
  // whose range starts below 0 shifted by its lowest value, under a label that
  // says so ("Tolerance + 500"); Shotcut, OBS Studio and GIMP show the
  // filter's own values; the 32-bit host shows the DLL's Japanese labels.
  const capitalized = (text) => text.charAt(0).toUpperCase() + text.slice(1);
  const programs = {
    dll: { sliderLabel: (p) => p.ja, value: (p, v) => v, boxLabel: (p) => p.ja, matrix: null },
    kdenlive: {
      sliderLabel: (p) => capitalized(p.en) + (p.min === 0 ? '' : `${p.min < 0 ? ' + ' : ' - '}${Math.abs(p.min)}`),
      value: (p, v) => v - p.min, boxLabel: (p) => capitalized(p.en), matrix: (on) => `BT.709 ${on ? 'on' : 'off'}`,
    },
    shotcut: { sliderLabel: (p) => capitalized(p.en), value: (p, v) => v, boxLabel: (p) => capitalized(p.en),
      matrix: (on) => `BT.709 ${on ? 'on' : 'off'}` },
    obs: { sliderLabel: (p) => capitalized(p.en), value: (p, v) => v, boxLabel: (p) => capitalized(p.en),
      matrix: (on) => `Color matrix ${on ? 'BT.709' : 'BT.601'}` },
    gimp: { sliderLabel: (p) => capitalized(p.en), value: (p, v) => v, boxLabel: (p) => capitalized(p.en),
      matrix: (on) => `Matrix ${on ? 'BT.709' : 'BT.601'}` },
  };
  function hostValues(program, s, boxes) {
    const how = programs[program] || programs.dll;
    return sliders.map((p, i) => `${how.sliderLabel(p)} ${how.value(p, s.sliders[i])}`).join(', ') + '; ' +
      checks.map((p, i) => `${how.boxLabel(p)} ${boxes[i] ? 'on' : 'off'}`).join(', ') +
      (how.matrix ? `; ${how.matrix(s.bt709)}` : '');
  }

  function writeSettings(s) {
    const t = settingsTexts(s);
    $('text-cli').value = t.cli;
    $('text-ffmpeg').value = t.ffmpeg;
    $('text-host').value = t.host;
    $('ffmpeg-note').textContent = t.notes.join(' ');
    $('text-what').textContent = t.what;
  }

  // ---- pictures

  function loadFile(file, name = file && file.name) {
    if (!file || !worker) return;
    const serial = ++loadSerial;
    showProgress(`Loading ${name}: reading`);
    worker.postMessage({ type: 'load', serial, file, name, bt709: $('bt709').checked });
  }

  function loadTestPicture() {
    const serial = ++loadSerial;
    worker.postMessage({ type: 'test-picture', serial, name: testPictureName, bt709: $('bt709').checked });
  }

  function loaded(m) {
    stats.loading.push(['loaded', Math.round(performance.now()), m.serial]);
    if (m.serial !== loadSerial) return;  // a newer choice is on its way
    showProgress('');
    showMessage('');
    picture = { name: m.name, width: m.width, height: m.height, depth: m.depth, format: m.format, serial: m.serial };
    zoom.fit = true;
    sideKey = '';
    $('download-decoded').hidden = m.format !== 'jpeg';
    $('decoder-note').textContent = m.format === 'jpeg'
      ? 'JPEG decoded by the browser (Chromium: libjpeg-turbo, the same pixels as djpeg; ffmpeg\'s decoder differs). ' +
        (m.turned ? 'Shown turned as the browser turns it for its Exif orientation, which djpeg and ffmpeg do not do. ' : '') +
        'The copied commands read it saved as PNG: use "Decoded picture".'
      : m.depth === 16 ? 'PNG read at 16 bits a sample, as qv-gray reads it; shown in 8, downloaded in 16.' : '';
    requestRender();
  }

  function refused(m, text) {
    if (m.serial !== loadSerial) return;
    showProgress('');
    showMessage(text);
  }

  // ---- downloads and the pixel readout

  let nextAsk = 0;
  function ask(message) {
    const id = `ask${++nextAsk}`;
    return new Promise((resolve) => {
      pending.set(id, resolve);
      worker.postMessage({ ...message, id });
    });
  }

  async function download(kind) {
    const s = current();
    const m = await ask({ type: 'export', kind, sliders: s.sliders, checks: s.checks, bt709: s.bt709, key: s.key,
      keySoftness: s.keySoftness });
    const name = downloadName(kind);
    const url = URL.createObjectURL(m.blob);
    const a = document.createElement('a');
    a.href = url;
    a.download = name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    return m;
  }
  window.qvDownloadName = downloadName;  // for the tests
  // For the tests: the PNG a download button gives, as base64.
  window.qvExport = async (kind) => {
    const s = current();
    const m = await ask({ type: 'export', kind, sliders: s.sliders, checks: s.checks, bt709: s.bt709, key: s.key,
      keySoftness: s.keySoftness });
    const bytes = new Uint8Array(await m.blob.arrayBuffer());
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
    return btoa(text);
  };

  let probing = false, probeAgain = null;
  async function probe(point) {
    if (probing) { probeAgain = point; return; }
    probing = true;
    const s = current();
    const m = await ask({ type: 'probe', x: point.x, y: point.y, sliders: s.sliders, checks: s.checks, bt709: s.bt709 });
    probing = false;
    if (m.values) {
      const [y, cb, cr, threshold, gray] = m.values;
      const chroma = Math.max(Math.abs(cb), Math.abs(cr));
      $('readout').textContent = `(${point.x}, ${point.y}): luma ${y}, chroma ${chroma} (cb ${cb}, cr ${cr}), ` +
        `threshold ${threshold}: ${gray ? 'gray' : 'not gray'}`;
    }
    if (probeAgain) { const p = probeAgain; probeAgain = null; probe(p); }
  }

  // ---- zoom and pan

  // Zooms to `scale` (device pixels per view pixel) so that the view point
  // at device pixel (i, j) of geometry g comes to (toI, toJ).
  function zoomAbout(g, scale, i, j, toI = i, toJ = j) {
    const { w, h } = viewSize(current());
    const vx = g.left + i / g.scale, vy = g.top + j / g.scale;
    const fitScale = Math.min(g.cw / w, g.ch / h);
    const next = Math.max(Math.min(fitScale, 1), Math.min(64, scale));
    zoom.fit = false;
    zoom.scale = next;
    zoom.cx = vx - (toI - g.cw / 2) / next;
    zoom.cy = vy - (toJ - g.ch / 2) / next;
    requestRender();
  }

  // Zooms about the point (cssX, cssY) of the canvas, or about its middle.
  function setZoom(scale, cssX, cssY) {
    const g = lastGeometry;
    if (!g) return;
    zoomAbout(g, scale, cssX === undefined ? g.cw / 2 : cssX * g.dpr, cssY === undefined ? g.ch / 2 : cssY * g.dpr);
  }

  function wireView() {
    const canvas = $('view');
    $('zoom-fit').addEventListener('click', () => { zoom.fit = true; requestRender(); });
    $('zoom-1').addEventListener('click', () => setZoom(1));  // one picture pixel to one device pixel
    $('zoom-in').addEventListener('click', () => setZoom((lastGeometry ? lastGeometry.scale : 1) * 2));
    $('zoom-out').addEventListener('click', () => setZoom((lastGeometry ? lastGeometry.scale : 1) / 2));
    canvas.addEventListener('wheel', (e) => {
      e.preventDefault();
      const r = canvas.getBoundingClientRect();
      setZoom((lastGeometry ? lastGeometry.scale : 1) * Math.pow(2, -e.deltaY / 300), e.clientX - r.left, e.clientY - r.top);
    }, { passive: false });
    // One pointer pans (or moves the divider when it starts on it); two
    // pinch: the picture point between the fingers stays between them, and
    // the zoom follows their distance.
    let drag = null, pinch = null;
    const pointers = new Map();
    const spread = () => {
      const [a, b] = [...pointers.values()];
      return { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2, d: Math.max(1, Math.hypot(a.x - b.x, a.y - b.y)) };
    };
    canvas.addEventListener('pointerdown', (e) => {
      const g = lastGeometry;
      if (!g) return;
      const r = canvas.getBoundingClientRect();
      pointers.set(e.pointerId, { x: e.clientX - r.left, y: e.clientY - r.top });
      canvas.setPointerCapture(e.pointerId);
      if (pointers.size === 2) {
        drag = null;
        pinch = { g, ...spread() };
        return;
      }
      if (pointers.size > 2) return;
      const onDivider = g.divide >= 0 && Math.abs((e.clientX - r.left) * g.dpr - g.divide) < 12 * g.dpr;
      drag = { x: e.clientX, y: e.clientY, cx: zoom.cx, cy: zoom.cy, divider: onDivider, scale: g.scale, dpr: g.dpr, width: r.width };
    });
    canvas.addEventListener('pointermove', (e) => {
      const r = canvas.getBoundingClientRect();
      if (pointers.has(e.pointerId)) pointers.set(e.pointerId, { x: e.clientX - r.left, y: e.clientY - r.top });
      if (pinch && pointers.size === 2) {
        const { g } = pinch, now = spread();
        zoomAbout(g, g.scale * now.d / pinch.d, pinch.x * g.dpr, pinch.y * g.dpr, now.x * g.dpr, now.y * g.dpr);
        return;
      }
      if (drag && drag.divider) {
        zoom.divider = Math.max(0, Math.min(1, (e.clientX - r.left) / drag.width));
        $('divider').value = Math.round(zoom.divider * 1000);
        requestRender();
      } else if (drag && !zoom.fit) {
        zoom.cx = drag.cx - (e.clientX - drag.x) * drag.dpr / drag.scale;
        zoom.cy = drag.cy - (e.clientY - drag.y) * drag.dpr / drag.scale;
        requestRender();
      }
      const p = pictureAt(e.clientX - r.left, e.clientY - r.top);
      if (p) probe(p);
    });
    const end = (e) => {
      pointers.delete(e.pointerId);
      drag = null;
      if (pointers.size < 2) pinch = null;
    };
    canvas.addEventListener('pointerup', end);
    canvas.addEventListener('pointercancel', end);
    $('divider').addEventListener('input', () => { zoom.divider = Number($('divider').value) / 1000; requestRender(); });
    window.addEventListener('resize', requestRender);
  }

  // ---- the rest of the controls

  async function copy(id, button) {
    const field = $(id);
    let done = true;
    try {
      await navigator.clipboard.writeText(field.value);
    } catch (e) {
      field.select();
      done = document.execCommand('copy');
    }
    const label = field.labels && field.labels[0] ? field.labels[0].textContent
      : field.getAttribute('aria-label') || id;
    $('copied').textContent = done ? `Copied: ${label}` : 'Could not copy: select the text and copy it by hand';
    button.textContent = done ? 'Copied' : 'Copy';
    setTimeout(() => { button.textContent = 'Copy'; }, 1500);
  }

  // The sliders' and boxes' own controls, once they are built.
  function wireParameters() {
    for (const p of sliders) {
      $(p.name).addEventListener('input', () => {
        $(`${p.name}-value`).value = $(p.name).value;
        requestRender();
      });
      const box = $(`${p.name}-value`);
      box.addEventListener('input', () => {
        const v = Number(box.value);
        if (box.value !== '' && Number.isInteger(v) && v >= p.min && v <= p.max) {
          $(p.name).value = v;
          requestRender();
        }
      });
      box.addEventListener('change', () => { box.value = $(p.name).value; });
    }
    for (const p of checks) $(p.name).addEventListener('change', requestRender);
  }

  function wire() {
    $('bt709').addEventListener('change', () => { sideKey = ''; requestRender(); });
    $('key').addEventListener('change', requestRender);
    $('key-softness').addEventListener('input', () => { $('key-softness-value').value = $('key-softness').value; requestRender(); });
    $('key-softness-value').addEventListener('input', () => {
      const box = $('key-softness-value'), v = Number(box.value);
      if (box.value !== '' && Number.isInteger(v) && v >= 0 && v <= 500) { $('key-softness').value = v; requestRender(); }
    });
    for (const r of document.querySelectorAll('input[name=view]')) {
      r.addEventListener('change', () => {
        $('divider-control').hidden = current().view !== VIEWS.divider;
        zoom.fit = true;
        requestRender();
      });
    }
    $('defaults').addEventListener('click', () => {
      for (const p of sliders) setSlider(p, p.def);
      requestRender();
    });
    $('frei0r-path').addEventListener('input', () => { writeSettings(current()); remember(current()); });
    $('host-program').addEventListener('change', () => { writeSettings(current()); remember(current()); });
    $('file').addEventListener('change', (e) => {
      const chosen = e.target.files[0];
      e.target.value = '';  // so that choosing the same file again reloads it
      loadFile(chosen);
    });
    $('test-picture').addEventListener('click', loadTestPicture);
    $('forget').addEventListener('click', useDefaults);
    $('download-result').addEventListener('click', () => download('result'));
    $('download-mask').addEventListener('click', () => download('mask'));
    $('download-decoded').addEventListener('click', () => download('decoded'));
    let depth = 0;
    const dragging = (on) => document.body.classList.toggle('drag-over', on);
    document.addEventListener('dragenter', (e) => { e.preventDefault(); depth += 1; dragging(true); });
    document.addEventListener('dragleave', () => { depth = Math.max(0, depth - 1); if (!depth) dragging(false); });
    document.addEventListener('dragover', (e) => { e.preventDefault(); dragging(true); });
    document.addEventListener('drop', (e) => {
      e.preventDefault();
      depth = 0;
      dragging(false);
      if (e.dataTransfer && e.dataTransfer.files.length) loadFile(e.dataTransfer.files[0]);
    });
    document.addEventListener('paste', (e) => {
      const items = e.clipboardData ? [...e.clipboardData.items] : [];
      const item = items.find((i) => i.kind === 'file' && /^image\/(png|jpeg)$/.test(i.type));
      if (!item) return;
      e.preventDefault();
      const f = item.getAsFile();
      loadFile(f, f.name && f.name !== 'image.png' ? f.name : `pasted.${item.type === 'image/jpeg' ? 'jpg' : 'png'}`);
    });
    for (const b of document.querySelectorAll('button[data-copy]')) b.addEventListener('click', () => copy(b.dataset.copy, b));
    window.addEventListener('hashchange', () => { applySettings(location.hash.slice(1)); requestRender(); });
    wireView();
  }

  // The Worker: made from a Blob of the module's factory, the picture-file
  // functions and the worker's own function, because a page opened from the
  // disk may not start a Worker from a file.
  function startWorker() {
    const source = [
      'var _scriptDir = undefined;',
      `var createQvModule = ${createQvModule.toString()};`,
      qvPictureHeader.toString(), qvDecodePng.toString(), qvEncodePng.toString(), qvWorkerMain.toString(),
      'qvWorkerMain();',
    ].join('\n');
    const url = URL.createObjectURL(new Blob([source], { type: 'text/javascript' }));
    const w = new Worker(url);
    w.onmessage = (e) => {
      const m = e.data;
      switch (m.type) {
        case 'ready':
          worker = w;
          URL.revokeObjectURL(url);
          takeParameters(m.parameters);
          buildControls();
          wireParameters();
          restore();
          $('divider-control').hidden = current().view !== VIEWS.divider;
          loadTestPicture();
          window.qvReady = true;
          break;
        case 'broken': showMessage(`The filter could not start in this browser (WebAssembly with SIMD is needed): ${m.why}`); break;
        case 'progress':
          if (m.serial === loadSerial) showProgress(`Loading: ${m.text}…`);
          stats.loading.push([m.text, Math.round(performance.now()), m.serial]);
          break;
        case 'loaded': loaded(m); break;
        case 'failed': refused(m, `Could not read "${m.name}": ${m.why}. The previous picture stays.`); break;
        case 'refused':
          refused(m, `"${m.name}" is ${m.width} x ${m.height}: the page takes pictures up to ${m.maxPixels / 1e6} megapixels ` +
            `and ${m.maxSide} pixels on a side. The previous picture stays.`);
          break;
        case 'rendered': rendered(m); break;
        default:
          if (pending.has(m.id)) { pending.get(m.id)(m); pending.delete(m.id); }
      }
    };
    w.onerror = (e) => showMessage(`The filter stopped: ${e.message}`);
  }

  // The controls of the parameters, and the settings of the address or of
  // the last visit, come when the Worker has the filter's table ('ready').
  $('divider-control').hidden = current().view !== VIEWS.divider;
  wire();
  if (typeof createQvModule !== 'function' || typeof WebAssembly !== 'object' || typeof Worker !== 'function') {
    showMessage('This browser cannot run the filter: qv_wasm.js did not load, or WebAssembly or Workers are missing.');
    return;
  }
  startWorker();
})();
