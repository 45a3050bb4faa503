'use strict';
// The triage page. Every text of a record comes from a file or a path and is
// hostile: it reaches the page only through textContent and attributes set
// by DOM calls, never as markup.
(() => {
  const $ = (id) => document.getElementById(id);
  const SVG = 'http://www.w3.org/2000/svg';
  const numbers = new Intl.NumberFormat('en-US');
  const num = (n) => numbers.format(n);
  const collator = new Intl.Collator('en', { numeric: true, sensitivity: 'base' });
  const ROW = 28; // px, as --row in the style
  const MAX_BARS = 12;

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text != null) e.textContent = text;
    return e;
  }
  function sv(tag, attrs, text) {
    const e = document.createElementNS(SVG, tag);
    for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text != null) e.textContent = text;
    return e;
  }
  // Characters that show nothing or reorder what follows (a name written
  // right to left can pass for another) are shown as \uXXXX.
  const INVISIBLE = /[\u0000-\u001f\u007f-\u009f\u00ad\u061c\u180e\u200b-\u200f\u2028-\u202e\u2060-\u206f\ufeff]/g;
  const visible = (s) => s.replace(INVISIBLE, (c) => '\\u' + c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0'));
  const clip = (s, n) => (s.length > n ? s.slice(0, n - 1) + '\u2026' : s);
  const plural = (n, one, many) => num(n) + ' ' + (n === 1 ? one : many);

  // The records, as the writer packs them: {"shape": [keys]} names shape 1,
  // 2, ...; an object is [shape, values...], an array [0, items...].
  const shapes = [null];
  const recs = [];
  for (const item of JSON.parse($('records').textContent)) {
    if (Array.isArray(item)) recs.push(item);
    else if (item && Array.isArray(item.shape)) {
      shapes.push({ keys: item.shape, at: new Map(item.shape.map((k, i) => [k, i + 1])) });
    }
  }
  performance.mark('kestrune-parsed');
  // A field of a packed object; null where it is missing (older records lack
  // fields, newer ones add some).
  function get(v, key) {
    if (!Array.isArray(v) || !(v[0] >= 1)) return null;
    const shape = shapes[v[0]];
    const at = shape ? shape.at.get(key) : undefined;
    return at === undefined || v[at] === undefined ? null : v[at];
  }
  const items = (v) => (Array.isArray(v) && v[0] === 0 ? v.slice(1) : []);
  const text = (v) => (typeof v === 'string' ? v : typeof v === 'number' || typeof v === 'boolean' ? String(v) : '');
  function decode(v) {
    if (!Array.isArray(v)) return v;
    if (v[0] === 0) return v.slice(1).map(decode);
    const o = Object.create(null); // a key "__proto__" stays a key
    const shape = shapes[v[0]];
    if (shape) shape.keys.forEach((k, i) => { o[k] = decode(v[i + 1]); });
    return o;
  }

  const MONTHS = { jan: 0, feb: 1, mar: 2, apr: 3, may: 4, jun: 5, jul: 6, aug: 7, sep: 8, oct: 9, nov: 10, dec: 11 };
  function parseDate(s) {
    let m = /\b(\d{1,2}) ([A-Za-z]{3})[a-z]* (\d{4})\b/.exec(s);
    if (m && MONTHS[m[2].toLowerCase()] !== undefined) return Date.UTC(+m[3], MONTHS[m[2].toLowerCase()], +m[1]);
    m = /\b(\d{4})-(\d{2})-(\d{2})\b/.exec(s);
    return m ? Date.UTC(+m[1], +m[2] - 1, +m[3]) : NaN;
  }

  // One column of values per field shown, for counting, sorting and filtering.
  const N = recs.length;
  const C = {
    path: new Array(N), name: new Array(N), size: new Float64Array(N), verdict: new Array(N), found: new Array(N),
    loader: new Array(N), format: new Array(N), method: new Array(N), oep: new Array(N), oepValue: new Float64Array(N),
    packed: new Array(N), kinds: new Array(N), tampered: new Array(N), unpacked: new Array(N), unpackedText: new Array(N),
    processor: new Array(N), release: new Array(N), file: new Array(N),
  };
  const releaseDates = new Map(); // version -> [date, date text]
  const NONE = Object.freeze([]);
  let unpackKnown = false;
  for (let i = 0; i < N; i++) {
    const r = recs[i];
    const path = text(get(r, 'path')) || text(get(r, 'name'));
    C.path[i] = path;
    C.name[i] = text(get(r, 'name'));
    const size = get(r, 'size');
    C.size[i] = typeof size === 'number' ? size : NaN;
    const status = text(get(r, 'status'));
    C.verdict[i] = status && status !== 'finished' ? status : text(get(r, 'verdict'));
    const found = get(r, 'loader_found');
    C.found[i] = found === true ? 'found' : found === false ? 'not found' : '';
    const lv = text(get(r, 'loader_version'));
    C.loader[i] = lv;
    const header = get(r, 'pack_header');
    C.format[i] = text(get(header, 'format_name'));
    C.method[i] = text(get(header, 'method_name'));
    C.oep[i] = text(get(r, 'oep_hex'));
    const oep = get(r, 'oep');
    C.oepValue[i] = typeof oep === 'number' ? oep : C.oep[i] ? parseInt(C.oep[i], 16) : NaN;
    C.packed[i] = text(get(get(r, 'packed_data'), 'state'));
    const tampering = get(r, 'tampering');
    const kinds = Array.isArray(tampering) && tampering.length > 1
      ? [...new Set(items(tampering).map((t) => text(get(t, 'kind'))).filter(Boolean))] : NONE;
    C.kinds[i] = kinds;
    C.tampered[i] = kinds.length ? 'tampered' : '';
    const to = get(r, 'unpacked_to'), error = get(r, 'unpack_error');
    unpackKnown = unpackKnown || to !== null || error !== null;
    C.unpacked[i] = typeof to === 'string' ? 'yes' : typeof error === 'string' ? 'failed' : '';
    C.unpackedText[i] = typeof to === 'string' ? `yes (${to})` : typeof error === 'string' ? `failed (${error})` : '';
    const elf = get(r, 'elf');
    C.processor[i] = text(get(elf, 'machine_name')) || text(get(r, 'image_kind'));
    // The release: the version text the file holds with its date, else the
    // loader version line, whose remark may be the date.
    const release = get(r, 'packer_release');
    let version = text(get(release, 'version'));
    let dateText = text(get(release, 'date'));
    const m = lv ? /^(.+?) \(([^()]*)\)/.exec(lv) : null;
    const lvDate = m ? parseDate(m[2]) : NaN;
    if (!version) version = isNaN(lvDate) ? lv : m[1];
    if (!dateText && !isNaN(lvDate) && m[1] === version) dateText = m[2];
    C.release[i] = version;
    if (version && dateText && !releaseDates.has(version)) {
      const date = parseDate(dateText);
      if (!isNaN(date)) releaseDates.set(version, [date, dateText]);
    }
  }
  // Paths are shown from where they part. A POSIX name may hold '\\' (as in
  // \xNN): '\\' separates only in paths that have no '/'.
  const lastSep = (p) => (p.includes('/') ? p.lastIndexOf('/') : p.lastIndexOf('\\'));
  let prefix = null;
  for (const p of C.path) {
    if (prefix === null) prefix = p.slice(0, lastSep(p) + 1);
    while (prefix && !p.startsWith(prefix)) prefix = prefix.slice(0, lastSep(prefix.slice(0, -1)) + 1);
  }
  prefix = prefix || '';
  C.cut = new Uint32Array(N); // where the name starts in C.file
  for (let i = 0; i < N; i++) {
    const file = C.path[i].slice(prefix.length), name = C.name[i];
    C.file[i] = file;
    C.cut[i] = name && file.endsWith(name) ? file.length - name.length : lastSep(file) + 1;
  }
  performance.mark('kestrune-columns');
  // Search text, made in slices while the page is idle after loading (or
  // at once by the first search that comes sooner).
  const hay = new Array(N);
  let hayMade = 0;
  function makeHay(upTo) {
    for (; hayMade < upTo; hayMade++) {
      const i = hayMade, r = recs[i];
      hay[i] = [C.path[i], C.verdict[i], C.loader[i], C.release[i], C.format[i], C.method[i], C.oep[i], C.packed[i],
        C.kinds[i].join(' '), C.unpackedText[i], C.processor[i], text(get(r, 'scrambler')), text(get(r, 'signature'))]
        .join('\n').toLowerCase();
    }
  }
  function haystack() {
    makeHay(N);
    return hay;
  }
  function makeHaySlice() {
    makeHay(Math.min(N, hayMade + 5000));
    if (hayMade < N) setTimeout(makeHaySlice, 0);
  }

  // What can be counted and picked: each a column of values ('' for none).
  const DIMS = {
    verdict: { title: 'Verdicts', label: 'Verdict', values: C.verdict, width: 210 },
    release: { title: 'Packer releases', label: 'Release', values: C.release },
    method: { title: 'Compression methods', label: 'Method', values: C.method, none: 'No file has a pack header.' },
    format: { title: 'Formats', label: 'Format', values: C.format, none: 'No file has a pack header.' },
    processor: { title: 'Processors', label: 'Processor', values: C.processor, none: 'No PE image or ELF file.' },
    tamper: { title: 'Tamper kinds', label: 'Tamper kind', values: C.kinds, multi: true, none: 'No file was tampered with.' },
    packed: { title: 'Packed data', label: 'Packed data', values: C.packed, none: 'No packed data was checked.' },
    found: { label: 'Loader', values: C.found },
    tampered: { label: 'Tampered', values: C.tampered },
    unpacked: { label: 'Unpacked', values: C.unpacked },
  };
  function counts(dim) {
    const m = new Map();
    for (let i = 0; i < N; i++) {
      const v = dim.values[i];
      if (dim.multi) for (const k of v) m.set(k, (m.get(k) || 0) + 1);
      else if (v !== '') m.set(v, (m.get(v) || 0) + 1);
    }
    return [...m].sort((a, b) => b[1] - a[1] || collator.compare(a[0], b[0]));
  }
  const picked = new Map(); // dimension -> value
  const pickers = []; // [dimension, value, element] of every bar and count

  // The counts.
  {
    const box = $('counts');
    const card = (label, n, dim, value) => {
      const c = el(dim ? 'button' : 'div', 'count');
      c.append(el('b', null, num(n)), el('span', null, visible(label)));
      if (dim) {
        c.type = 'button';
        c.title = 'Show only these files';
        c.addEventListener('click', () => toggle(dim, value));
        pickers.push([dim, value, c]);
      }
      box.append(c);
    };
    card('files', N);
    for (const [verdict, n] of counts(DIMS.verdict)) card(verdict, n, 'verdict', verdict);
    const tally = (values, value) => values.reduce((n, v) => n + (v === value), 0);
    card('tampered', tally(C.tampered, 'tampered'), 'tampered', 'tampered');
    card('packed data intact', tally(C.packed, 'intact'), 'packed', 'intact');
    card('packed data damaged', tally(C.packed, 'damaged'), 'packed', 'damaged');
    if (unpackKnown) {
      card('unpacked', tally(C.unpacked, 'yes'), 'unpacked', 'yes');
      card('unpacking failed', tally(C.unpacked, 'failed'), 'unpacked', 'failed');
    }
  }

  // The charts.
  function bar(dim, value, n, parts) {
    const g = sv('g', { class: 'bar', tabindex: '0', role: 'button', 'aria-pressed': 'false' });
    g.append(sv('title', {}, `${visible(value)}: ${plural(n, 'file', 'files')} (click to show only these)`), ...parts);
    g.addEventListener('click', () => toggle(dim, value));
    g.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); toggle(dim, value); }
    });
    pickers.push([dim, value, g]);
    return g;
  }
  function barChart(dim, entries, labelWidth) {
    const shown = entries.slice(0, MAX_BARS);
    const width = 430, h = 22, x0 = labelWidth + 8, room = width - x0 - 60;
    const max = shown.length ? shown[0][1] : 1;
    const s = sv('svg', { width, height: shown.length * h, viewBox: `0 0 ${width} ${shown.length * h}`, 'data-dim': dim });
    shown.forEach(([value, n], k) => {
      const y = k * h, w = Math.max(2, (room * n) / max);
      s.append(bar(dim, value, n, [
        sv('rect', { class: 'hit', x: 0, y, width, height: h }),
        sv('text', { class: 'label', x: labelWidth, y: y + 15, 'text-anchor': 'end' }, clip(visible(value), Math.floor(labelWidth / 7))),
        sv('rect', { class: 'fill', x: x0, y: y + 4, width: w, height: 14, rx: 2 }),
        sv('text', { class: 'n', x: x0 + w + 6, y: y + 15 }, num(n)),
      ]));
    });
    const box = document.createDocumentFragment();
    box.append(s);
    if (entries.length > shown.length) {
      const rest = entries.slice(MAX_BARS).reduce((n, e) => n + e[1], 0);
      box.append(el('p', 'more', `and ${plural(entries.length - MAX_BARS, 'more value', 'more values')} (${plural(rest, 'file', 'files')}); the search finds them`));
    }
    return box;
  }
  // Releases along their dates; a bar that would cover its neighbour moves
  // right. The most frequent TIMELINE_BARS are drawn, the others listed.
  const TIMELINE_BARS = 48;
  function timeline(entries) {
    const width = 880, left = 30, right = 30, axis = 185, tall = 80;
    const t0 = Date.UTC(new Date(entries[0][2]).getUTCFullYear(), 0, 1);
    const t1 = Date.UTC(new Date(entries[entries.length - 1][2]).getUTCFullYear() + 1, 0, 1);
    const x = (t) => left + ((t - t0) / (t1 - t0)) * (width - left - right);
    const s = sv('svg', { width, height: axis + 24, viewBox: `0 0 ${width} ${axis + 24}`, 'data-dim': 'release' });
    const years = (t1 - t0) / 31556952000;
    const step = Math.max(1, Math.ceil(years / ((width - left - right) / 48)));
    for (let y = new Date(t0).getUTCFullYear(); Date.UTC(y, 0, 1) <= t1; y += step) {
      const tx = x(Date.UTC(y, 0, 1));
      s.append(sv('line', { class: 'grid', x1: tx, x2: tx, y1: 10, y2: axis }),
        sv('text', { class: 'tick', x: tx, y: axis + 16, 'text-anchor': 'middle' }, String(y)));
    }
    s.append(sv('line', { class: 'axis', x1: left, x2: width - right, y1: axis, y2: axis }));
    const max = entries.reduce((m, e) => Math.max(m, e[1]), 1);
    let last = -Infinity;
    for (const [version, n, date, dateText] of entries) {
      const bx = Math.max(x(date), last + 13);
      last = bx;
      const bh = Math.max(2, (tall * n) / max);
      const label = sv('text', { class: 'label', x: bx + 4, y: axis - bh - 5, transform: `rotate(-90 ${bx + 4} ${axis - bh - 5})` },
        `${clip(visible(version), 14)} \u00b7 ${num(n)}`);
      const g = bar('release', version, n, [
        sv('rect', { class: 'hit', x: bx - 6, y: 0, width: 12, height: axis }),
        sv('rect', { class: 'fill', x: bx - 4, y: axis - bh, width: 8, height: bh, rx: 1 }), label]);
      g.firstChild.textContent = `${visible(version)} (${dateText}): ${plural(n, 'file', 'files')} (click to show only these)`;
      s.append(g);
    }
    return s;
  }
  function figure(title, n, wide) {
    const f = el('figure', wide ? 'chart wide' : 'chart');
    const cap = el('figcaption', null, title);
    if (n != null) cap.append(el('span', null, plural(n, 'file', 'files')));
    f.append(cap);
    $('charts').append(f);
    return f;
  }
  {
    const withValue = (dim) => DIMS[dim].values.reduce((n, v) => n + (DIMS[dim].multi ? v.length > 0 : v !== ''), 0);
    const releases = counts(DIMS.release);
    const f = figure('Packer releases by release date', withValue('release'), true);
    const drawn = new Set(releases.filter(([v]) => releaseDates.has(v)).slice(0, TIMELINE_BARS).map(([v]) => v));
    const dated = releases.filter(([v]) => drawn.has(v))
      .map(([v, n]) => [v, n, ...releaseDates.get(v)]).sort((a, b) => a[2] - b[2] || collator.compare(a[0], b[0]));
    const undated = releases.filter(([v]) => !drawn.has(v));
    const row = el('div', 'timeline');
    if (dated.length) {
      const d = el('div');
      d.append(timeline(dated));
      row.append(d);
    }
    if (undated.length) {
      const d = el('div');
      const heading = undated.some(([v]) => releaseDates.has(v)) ? 'Other versions' : 'Without a release date';
      d.append(el('h4', null, heading), barChart('release', undated, 150));
      row.append(d);
    }
    if (!releases.length) row.append(el('p', 'empty', 'No file names a packer release.'));
    f.append(row);
    for (const dim of ['verdict', 'method', 'format', 'processor', 'tamper', 'packed']) {
      const entries = counts(DIMS[dim]);
      const f2 = figure(DIMS[dim].title, withValue(dim));
      if (entries.length) f2.append(barChart(dim, entries, DIMS[dim].width || 150));
      else f2.append(el('p', 'empty', DIMS[dim].none || 'None.'));
    }
  }

  performance.mark('kestrune-charts');
  // The table.
  const COLUMNS = [
    { title: 'File', values: C.file, cls: 'file' },
    { title: 'Size', numbers: C.size, cls: 'num', show: (i) => (isNaN(C.size[i]) ? '' : num(C.size[i])) },
    // Every verdict is about the UPX loader: the cell leaves that out.
    { title: 'Verdict', values: C.verdict, cls: 'verdict', show: (i) => C.verdict[i].replace(/^UPX loader /, '') },
    { title: 'Loader version', values: C.loader },
    { title: 'Format', values: C.format },
    { title: 'Method', values: C.method },
    { title: 'Original entry', numbers: C.oepValue, cls: 'mono', show: (i) => C.oep[i] },
    { title: 'Packed data', values: C.packed, cls: 'packed' },
    { title: 'Tampered', values: C.kinds.map((k) => k.join(', ')), cls: 't-kinds' },
    { title: 'Unpacked', values: C.unpackedText, cls: 'unpacked' },
  ];
  const scroller = $('scroller'), rowsBox = $('rows');
  let sortColumn = null, sortDir = 1;
  let order = null; // every record, in the order sorted
  let view = new Uint32Array(0); // the records shown, in order
  let selected = -1; // a record
  let generation = 0; // bumped when the rows' contents must be drawn again

  COLUMNS.forEach((col) => {
    const h = el('span');
    h.setAttribute('role', 'columnheader');
    h.setAttribute('aria-sort', 'none');
    const b = el('button', col.cls === 'num' ? 'num' : null, col.title);
    b.type = 'button';
    b.title = 'Sort by ' + col.title.toLowerCase() + ' (again to reverse)';
    b.addEventListener('click', () => sortBy(col));
    h.append(b);
    col.head = h;
    $('head').append(h);
  });
  // A number per record to sort by; Infinity for blank, which stays last.
  function sortKey(col) {
    if (col.key) return col.key;
    const key = new Float64Array(N);
    if (col.numbers) {
      for (let i = 0; i < N; i++) key[i] = isNaN(col.numbers[i]) ? Infinity : col.numbers[i];
    } else {
      const distinct = [...new Set(col.values)].filter((v) => v !== '').sort(collator.compare);
      const rank = new Map(distinct.map((v, k) => [v, k]));
      for (let i = 0; i < N; i++) key[i] = col.values[i] === '' ? Infinity : rank.get(col.values[i]);
    }
    return (col.key = key);
  }
  function sortBy(col) {
    sortDir = sortColumn === col ? -sortDir : 1;
    sortColumn = col;
    for (const c of COLUMNS) c.head.setAttribute('aria-sort', c !== col ? 'none' : sortDir > 0 ? 'ascending' : 'descending');
    const key = sortKey(col), d = sortDir;
    const idx = new Uint32Array(N);
    for (let i = 0; i < N; i++) idx[i] = i;
    idx.sort((a, b) => {
      const x = key[a], y = key[b];
      if (x === y) return a - b;
      if (x === Infinity) return 1;
      if (y === Infinity) return -1;
      return x < y ? -d : d;
    });
    order = idx;
    refilter();
  }

  function refilter() {
    const terms = $('search').value.toLowerCase().split(/\s+/).filter(Boolean);
    const h = terms.length ? haystack() : null;
    const tests = [...picked].map(([dim, value]) => {
      const values = DIMS[dim].values;
      return DIMS[dim].multi ? (i) => values[i].includes(value) : (i) => values[i] === value;
    });
    const out = new Uint32Array(N);
    let n = 0;
    for (let k = 0; k < N; k++) {
      const i = order ? order[k] : k;
      if (h && !terms.every((t) => h[i].includes(t))) continue;
      if (tests.length && !tests.every((t) => t(i))) continue;
      out[n++] = i;
    }
    view = out.subarray(0, n);
    generation++;
    $('shown').textContent = n === N ? plural(N, 'file', 'files') : `${num(n)} of ${plural(N, 'file', 'files')}`;
    rowsBox.style.height = n * ROW + 'px';
    if (scroller.scrollTop > n * ROW) scroller.scrollTop = 0;
    render();
  }

  function toggle(dim, value) {
    if (picked.get(dim) === value) picked.delete(dim);
    else picked.set(dim, value);
    showPicked();
  }
  // The chips, the marks on bars and counts, and the rows, for what is picked.
  function showPicked() {
    const chips = $('filters');
    chips.textContent = '';
    for (const [d, v] of picked) {
      const chip = el('span', 'chip');
      chip.append(el('span', null, `${DIMS[d].label}: ${visible(v)}`));
      const x = el('button', null, '\u00d7');
      x.type = 'button';
      x.title = 'Drop this filter';
      x.setAttribute('aria-label', `Drop the filter ${DIMS[d].label}: ${visible(v)}`);
      x.addEventListener('click', () => toggle(d, v));
      chip.append(x);
      chips.append(chip);
    }
    $('clear').hidden = picked.size === 0 && !$('search').value;
    for (const [d, v, e] of pickers) {
      const on = picked.get(d) === v;
      e.setAttribute('aria-pressed', String(on));
      if (e.classList.contains('bar')) e.classList.toggle('on', on);
    }
    for (const s of document.querySelectorAll('#charts svg')) s.classList.toggle('picked', picked.has(s.dataset.dim));
    refilter();
  }

  const empty = el('div', 'empty-view', N ? 'No file matches.' : 'No files.');
  empty.hidden = true;
  rowsBox.append(empty);
  const pool = [];
  function makeRow() {
    const r = el('div', 'row');
    r.setAttribute('role', 'row');
    for (const col of COLUMNS) {
      const c = el('span', col.cls);
      c.setAttribute('role', 'cell');
      r.append(c);
    }
    r.cells_ = [...r.children];
    r.cells_[0].append(el('i'), el('b'));
    r.cells_[2].append(el('span', 'badge'));
    r.addEventListener('click', () => {
      scroller.focus({ preventScroll: true }); // for Up, Down and Enter next
      select(r.pos_, true);
    });
    rowsBox.append(r);
    return r;
  }
  function verdictClass(v) {
    if (v === 'skipped' || v === 'abandoned' || v === 'refused') return 'badge v-problem';
    if (v.includes('(Modified)')) return 'badge v-modified';
    if (v.includes('(Heuristic)')) return 'badge v-heuristic';
    return v.startsWith('UPX loader found') ? 'badge v-found' : 'badge';
  }
  function fill(r, i) {
    const c = r.cells_;
    const file = C.file[i], cut = C.cut[i];
    c[0].firstChild.textContent = visible(file.slice(0, cut));
    c[0].lastChild.textContent = visible(file.slice(cut));
    c[0].title = visible(C.path[i]);
    COLUMNS.forEach((col, k) => {
      if (k === 0) return;
      const t = visible(col.show ? col.show(i) : col.values[i]);
      (k === 2 ? c[k].firstChild : c[k]).textContent = t;
      c[k].title = k === 2 ? visible(C.verdict[i]) : t;
    });
    c[2].firstChild.className = verdictClass(C.verdict[i]);
    c[7].className = 'packed s-' + C.packed[i].split(' ')[0];
    c[9].className = 'unpacked s-' + C.unpacked[i];
  }
  function render() {
    empty.hidden = view.length > 0;
    const top = Math.max(0, scroller.scrollTop - rowsBox.offsetTop);
    const first = Math.max(0, Math.floor(top / ROW) - 4);
    const count = Math.ceil(scroller.clientHeight / ROW) + 8;
    while (pool.length < count) pool.push(makeRow());
    for (let k = 0; k < pool.length; k++) {
      const r = pool[k], pos = first + k;
      if (k >= count || pos >= view.length) {
        r.hidden = true;
        continue;
      }
      const i = view[pos];
      r.hidden = false;
      if (r.record_ !== i || r.generation_ !== generation) {
        fill(r, i);
        r.record_ = i;
        r.generation_ = generation;
      }
      r.pos_ = pos;
      r.style.transform = `translateY(${pos * ROW}px)`;
      r.classList.toggle('odd', pos % 2 === 1);
      r.classList.toggle('sel', i === selected);
      r.setAttribute('aria-rowindex', String(pos + 2));
    }
  }
  scroller.addEventListener('scroll', render, { passive: true });
  window.addEventListener('resize', render);

  // A record's details beside the table.
  const detail = $('detail'), detailBody = $('detail-body');
  function facts(pairs) {
    const dl = el('dl', 'facts');
    for (const [k, v] of pairs) if (v) dl.append(el('dt', null, k), el('dd', null, visible(v)));
    return dl;
  }
  // The bytes found and expected, those that differ marked.
  function bytesCell(bytes, other) {
    const td = el('td', 'bytes');
    if (bytes === null) {
      td.append(el('span', 'muted', 'not known'));
      return td;
    }
    if (bytes === '') {
      td.append(el('span', 'muted', 'nothing (these bytes do not belong)'));
      return td;
    }
    const mine = bytes.split(' '), theirs = typeof other === 'string' ? other.split(' ') : null;
    mine.forEach((b, k) => {
      if (k) td.append(' ');
      td.append(theirs && theirs[k] !== b ? el('mark', null, b) : b);
    });
    return td;
  }
  function showDetail(i) {
    const r = recs[i];
    $('detail-name').textContent = visible(C.name[i] || C.file[i] || '(no name)');
    detailBody.textContent = '';
    const packed = get(r, 'packed_data');
    const release = get(r, 'packer_release');
    const elf = get(r, 'elf');
    const header = get(r, 'pack_header');
    const blocks = get(packed, 'blocks');
    const packedText = C.packed[i] && [C.packed[i], typeof blocks === 'number' ? `${plural(blocks, 'block', 'blocks')}` : '',
      text(get(packed, 'block')) && `block ${text(get(packed, 'block'))} at ${text(get(packed, 'offset_hex'))}`,
      text(get(packed, 'reason'))].filter(Boolean).join('; ');
    detailBody.append(facts([
      ['Path', C.path[i]],
      ['Size', isNaN(C.size[i]) ? '' : plural(C.size[i], 'byte', 'bytes')],
      ['Status', [text(get(r, 'status')), text(get(r, 'error'))].filter(Boolean).join(': ')],
      ['Verdict', text(get(r, 'verdict'))],
      ['Signature', text(get(r, 'signature'))],
      ['Scrambler', text(get(r, 'scrambler'))],
      ['Loader version', C.loader[i]],
      ['Packer release', release && [text(get(release, 'version')), text(get(release, 'date')),
        text(get(release, 'source')) && `(${text(get(release, 'source'))})`].filter(Boolean).join(' ')],
      ['Format', C.format[i]],
      ['Processor', elf ? [text(get(elf, 'machine_name')), text(get(elf, 'class')) && text(get(elf, 'class')) + '-bit',
        text(get(elf, 'endian')) && text(get(elf, 'endian')) + '-endian'].filter(Boolean).join(', ') : C.processor[i]],
      ['Method', [C.method[i], text(get(header, 'filter_name')) && 'filter ' + text(get(header, 'filter_name'))].filter(Boolean).join(', ')],
      ['Original entry', C.oep[i]],
      ['Packed data', packedText],
      ['Tampered', C.kinds[i].join(', ')],
      ['Repaired to', text(get(r, 'repaired_to'))],
      ['Repair error', text(get(r, 'repair_error'))],
      ['Unpacked to', text(get(r, 'unpacked_to'))],
      ['Unpacking failed', text(get(r, 'unpack_error'))],
    ]));
    detailBody.append(el('h3', null, 'Report'));
    const lines = items(get(r, 'report')).map(text);
    detailBody.append(lines.length ? el('pre', null, lines.map(visible).join('\n')) : el('p', 'muted', 'No report lines.'));
    const tampering = items(get(r, 'tampering'));
    detailBody.append(el('h3', null, `Tamper findings (${tampering.length})`));
    if (tampering.length) {
      const table = el('table', 'tamper');
      const head = el('tr');
      for (const t of ['Kind', 'Offset', 'Size', 'Found', 'Expected']) head.append(el('th', null, t));
      table.append(head);
      for (const t of tampering) {
        const found = get(t, 'found'), expected = get(t, 'expected');
        const tr = el('tr');
        tr.append(el('td', null, visible(text(get(t, 'kind')))), el('td', 'bytes', visible(text(get(t, 'offset_hex')))),
          el('td', 'num', text(get(t, 'size'))), bytesCell(typeof found === 'string' ? found : null, expected),
          bytesCell(typeof expected === 'string' ? expected : null, found));
        table.append(tr);
      }
      detailBody.append(table);
    } else {
      detailBody.append(el('p', 'muted', 'None.'));
    }
    // \uXXXX is also how JSON writes them: the text stays the record's JSON.
    detailBody.append(el('h3', null, 'JSON'), el('pre', null, JSON.stringify(decode(r), null, 2).split('\n').map(visible).join('\n')));
    detail.hidden = false;
    detailBody.scrollTop = 0;
  }
  function select(pos, open) {
    if (pos < 0 || pos >= view.length) return;
    selected = view[pos];
    const top = rowsBox.offsetTop + pos * ROW;
    if (top < scroller.scrollTop + rowsBox.offsetTop) scroller.scrollTop = top - rowsBox.offsetTop;
    else if (top + ROW > scroller.scrollTop + scroller.clientHeight) scroller.scrollTop = top + ROW - scroller.clientHeight;
    if (open || !detail.hidden) showDetail(selected);
    render();
  }
  const selectedPos = () => view.indexOf(selected);
  $('close').addEventListener('click', () => { detail.hidden = true; scroller.focus(); });
  $('prev').addEventListener('click', () => select(selectedPos() - 1, true));
  $('next').addEventListener('click', () => select(selectedPos() + 1, true));
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && !detail.hidden) { detail.hidden = true; return; }
    if (e.target === $('search') || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.target !== scroller && detail.hidden) return;
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const pos = selectedPos();
      select(pos < 0 ? 0 : pos + (e.key === 'ArrowDown' ? 1 : -1), false);
    } else if (e.key === 'Enter' && selected >= 0) {
      showDetail(selected);
    }
  });

  $('search').addEventListener('input', () => {
    $('clear').hidden = picked.size === 0 && !$('search').value;
    refilter();
  });
  $('clear').addEventListener('click', () => {
    $('search').value = '';
    picked.clear();
    showPicked();
  });

  const generator = document.querySelector('meta[name="generator"]');
  $('scope').textContent = `${plural(N, 'file', 'files')}${prefix ? ' under ' + prefix : ''} \u00b7 ${generator ? generator.content : ''}`;
  document.title = `Kestrune report: ${plural(N, 'file', 'files')}`;
  refilter();
  performance.mark('kestrune-ready');
  document.documentElement.dataset.ready = 'true';
  setTimeout(makeHaySlice, 0);
})();
