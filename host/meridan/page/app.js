// The page of meridan serve: the readings live, the settings with their controls, the update
// module, and what the board saw. Everything it shows comes from this server's API.
'use strict';

const TOKEN_HEADER = 'X-Meridan-Token';
const OVERCLOCKING_GROUPS = new Set([0x03, 0x09, 0x0e]);  // classes that give operation 0x02 a meaning
const KEPT_POINTS = 600;
const COLOURS = ['#1f6feb', '#d1242f', '#1a7f37', '#9a6700', '#8250df', '#bf3989', '#0a7ea4', '#57606a'];

// ---- the page's address: #tab=...&show=id,id&pair=fan:temp,... (the token is taken out) ----

function hashParams() {
  return new URLSearchParams(location.hash.replace(/^#/, ''));
}

function takeToken() {
  const params = hashParams();
  const token = params.get('token');
  if (token) {
    sessionStorage.setItem('meridan-token', token);
    params.delete('token');
    history.replaceState(null, '', '#' + params.toString());
  }
  return sessionStorage.getItem('meridan-token');
}

const state = {
  token: takeToken(),
  readings: [],      // the latest sample's readings
  shown: new Set((hashParams().get('show') || '').split(',').filter(Boolean)),
  pairs: new Map((hashParams().get('pair') || '').split(',').filter(Boolean).map((p) => p.split(':'))),
  charts: new Map(), // unit -> Chart
  tab: hashParams().get('tab') || 'sensors',
  itemsLoaded: false,
};

function saveHash() {
  const params = hashParams();
  params.delete('token');
  params.set('tab', state.tab);
  if (state.shown.size) params.set('show', [...state.shown].join(',')); else params.delete('show');
  if (state.pairs.size) params.set('pair', [...state.pairs].map(([f, t]) => f + ':' + t).join(','));
  else params.delete('pair');
  history.replaceState(null, '', '#' + params.toString());
}

// ---- the API ----

async function api(path, options = {}) {
  const headers = Object.assign({}, options.headers || {});
  if (state.token) headers[TOKEN_HEADER] = state.token;
  const response = await fetch(path, Object.assign({}, options, { headers }));
  const type = response.headers.get('Content-Type') || '';
  const body = type.startsWith('application/json') ? await response.json() : null;
  return { ok: response.ok, status: response.status, body, response };
}

function el(tag, attrs = {}, ...children) {
  const node = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') node.className = v;
    else if (k === 'text') node.textContent = v;
    else if (k.startsWith('on')) node.addEventListener(k.slice(2), v);
    else node.setAttribute(k, v);
  }
  for (const c of children) node.append(c);
  return node;
}

function fixed(value, decimals) {
  return value === null || value === undefined ? '-' : Number(value).toFixed(decimals);
}

function decimalsOf(unit) {
  return unit === 'V' ? 3 : unit === 'RPM' ? 0 : 1;
}

// ---- tabs ----

function showTab(name) {
  state.tab = name;
  for (const section of document.querySelectorAll('section.tab')) section.hidden = section.id !== name;
  for (const button of document.querySelectorAll('nav button')) {
    button.classList.toggle('on', button.dataset.tab === name);
  }
  saveHash();
  if (name === 'settings' && !state.itemsLoaded) loadItems();
  if (name === 'firmware') loadFirmware();
  if (name === 'events') loadEvents();
}

// ---- sensors ----

function tileFor(reading) {
  const id = reading.id;
  let tile = document.getElementById('tile-' + id);
  if (tile) return tile;
  const box = el('input', { type: 'checkbox', title: 'chart it' });
  box.checked = state.shown.has(id);
  box.addEventListener('change', () => {
    if (box.checked) state.shown.add(id); else state.shown.delete(id);
    saveHash();
    rebuildCharts();
  });
  tile = el('div', { class: 'tile', id: 'tile-' + id, 'data-id': id },
    el('label', { class: 'name' }, box, el('span', { text: reading.name })),
    el('div', {}, el('span', { class: 'value' }), el('span', { class: 'unit', text: reading.unit })),
    el('div', { class: 'limits' }));
  if (reading.unit === 'RPM') {
    // A fan beside the temperature it follows.
    const select = el('select', { title: 'temperature shown beside this fan' });
    tile.append(el('div', { class: 'beside' }, select, el('span', { class: 'beside-value' })));
    select.addEventListener('change', () => {
      state.pairs.set(id, select.value);
      saveHash();
      updateTiles();
    });
  }
  document.getElementById('tiles').append(tile);
  return tile;
}

function updateTiles() {
  const temperatures = state.readings.filter((r) => r.unit === '°C');
  for (const r of state.readings) {
    const tile = tileFor(r);
    tile.querySelector('.value').textContent = fixed(r.value, decimalsOf(r.unit));
    if (r.min !== undefined) {
      tile.querySelector('.limits').textContent =
        fixed(r.min, decimalsOf(r.unit)) + ' to ' + fixed(r.max, decimalsOf(r.unit)) + ' ' + r.unit;
    }
    const select = tile.querySelector('.beside select');
    if (select) {
      if (select.options.length !== temperatures.length) {
        select.replaceChildren(...temperatures.map((t) => el('option', { value: t.id, text: t.name })));
      }
      const paired = state.pairs.get(r.id) || (temperatures[0] && temperatures[0].id);
      select.value = paired;
      const t = temperatures.find((x) => x.id === paired);
      tile.querySelector('.beside-value').textContent = t ? ' ' + fixed(t.value, 1) + ' °C' : '';
    }
  }
}

function rebuildCharts() {
  for (const chart of state.charts.values()) chart.destroy();
  state.charts.clear();
  const box = document.getElementById('charts');
  box.replaceChildren();
  const units = [...new Set(state.readings.filter((r) => state.shown.has(r.id)).map((r) => r.unit))];
  for (const unit of units) {
    const canvas = el('canvas', { 'data-unit': unit, 'data-points': '0' });
    box.append(el('div', { class: 'chart' }, canvas));
    const datasets = state.readings.filter((r) => r.unit === unit && state.shown.has(r.id))
      .map((r, i) => ({ label: r.name, readingId: r.id, data: [], borderWidth: 1.5, pointRadius: 0,
                        borderColor: COLOURS[i % COLOURS.length], backgroundColor: COLOURS[i % COLOURS.length] }));
    state.charts.set(unit, new Chart(canvas, {
      type: 'line',
      data: { datasets },
      options: {
        animation: false, parsing: false, responsive: true, maintainAspectRatio: false,
        scales: { x: { type: 'linear', title: { display: true, text: 'board time (s)' } },
                  y: { title: { display: true, text: unit } } },
        plugins: { legend: { labels: { boxWidth: 12 } } },
      },
    }));
  }
}

function addSample(sample) {
  state.readings = sample.readings.map((r) => {
    const old = state.readings.find((x) => x.id === r.id);
    return Object.assign({}, old || {}, r);
  });
  document.getElementById('board-time').textContent = 'board time ' + (sample.t_ms / 1000).toFixed(1) + ' s';
  updateTiles();
  if (state.charts.size === 0 && state.shown.size) rebuildCharts();
  for (const [unit, chart] of state.charts) {
    let points = 0;
    for (const dataset of chart.data.datasets) {
      const r = sample.readings.find((x) => x.id === dataset.readingId);
      if (r && r.value !== null) dataset.data.push({ x: sample.t_ms / 1000, y: r.value });
      if (dataset.data.length > KEPT_POINTS) dataset.data.shift();
      points = Math.max(points, dataset.data.length);
    }
    chart.update('none');
    chart.canvas.dataset.points = String(points);
  }
}

async function startSensors() {
  const first = await api('/api/readings');
  if (first.ok) {
    state.readings = first.body;
    if (state.shown.size === 0 && first.body.length) {
      // A first visit charts the first temperature and the first fan.
      for (const unit of ['°C', 'RPM']) {
        const r = first.body.find((x) => x.unit === unit);
        if (r) state.shown.add(r.id);
      }
      saveHash();
    }
    updateTiles();
    rebuildCharts();
  }
  const link = document.getElementById('link');
  const source = new EventSource('/api/stream');
  source.onopen = () => { link.textContent = 'live'; link.className = 'state live'; };
  source.onerror = () => { link.textContent = 'reconnecting'; link.className = 'state down'; };
  source.onmessage = (message) => addSample(JSON.parse(message.data));
}

// ---- settings ----

function valueOfIndex(item, index) {
  const s = item.steps;
  return s.first + index * s.step;
}

function makeControl(item, current) {
  const group = parseInt(item.id, 16) >>> 24;
  const shown = el('span', { class: 'shown' });
  const control = el('div', { class: 'control' });
  let read = () => null;
  let write = (v) => {};
  if (item.kind === 'buffer') {
    const area = el('textarea', { spellcheck: 'false', 'aria-label': item.name + ' words' });
    control.append(area);
    read = () => ({ buffer: area.value.split(/[\s,]+/).filter(Boolean) });
    write = (answer) => {
      if (answer && answer.buffer) {
        area.value = answer.buffer.map((w) => '0x' + (w >>> 0).toString(16).toUpperCase().padStart(8, '0')).join(', ');
      }
    };
  } else if (item.options) {
    const select = el('select', { 'aria-label': item.name });
    item.options.forEach((name, i) => { if (name !== null) select.append(el('option', { value: String(i), text: name })); });
    control.append(select);
    read = () => Number(select.value);
    write = (v) => { select.value = String(v); };
  } else if (item.kind === 'switch' && item.count <= 2) {
    const box = el('input', { type: 'checkbox', 'aria-label': item.name });
    control.append(el('label', {}, box, ' on'));
    read = () => (box.checked ? 1 : 0);
    write = (v) => { box.checked = v !== 0; };
  } else if (item.steps && item.steps.count > 1 && !(item.steps.first === 0 && item.steps.step === 1)) {
    const slider = el('input', { type: 'range', min: '0', max: String(item.steps.count - 1), step: '1',
                                 'aria-label': item.name });
    const show = () => {
      shown.textContent = fixed(valueOfIndex(item, Number(slider.value)), item.steps.decimals) +
        (item.unit ? ' ' + item.unit : '') + ' (index ' + slider.value + ')';
    };
    slider.addEventListener('input', show);
    control.append(slider, shown);
    read = () => Number(slider.value);
    write = (v) => { slider.value = String(v); show(); };
  } else {
    const number = el('input', { type: 'number', step: '1', 'aria-label': item.name });
    if (item.steps) { number.min = '0'; number.max = String(item.steps.count - 1); }
    control.append(number);
    if (item.unit) control.append(el('span', { class: 'unit', text: item.unit }));
    read = () => Number(number.value);
    write = (v) => { number.value = String(v | 0); };
  }
  if (current !== null && current !== undefined) write(current); // no value: nothing answered
  return { control, read, write, applies: OVERCLOCKING_GROUPS.has(group) };
}

function showStatus(node, answer, verb) {
  const body = answer.body || {};
  node.className = 'status ' + (answer.ok ? 'good' : 'bad');
  if (answer.ok) {
    node.textContent = verb + ': ' + body.status_name + (body.decoded ? ' = ' + body.decoded : '');
  } else {
    node.textContent = verb + ' refused (' + answer.status + '): ' + (body.error || 'no answer');
  }
}

async function showRecent(item, answer) {
  const log = answer.body && answer.body.log;
  const what = document.getElementById('recent-what');
  const list = document.getElementById('recent-events');
  if (!log) { what.textContent = 'Nothing reached the board.'; list.replaceChildren(); return; }
  const events = await api('/api/log?kind=event&limit=200&since=' + log.from);
  const entries = (events.body ? events.body.entries : []).filter((e) => true);
  what.textContent = item.name + ': ' + entries.length + ' events';
  list.replaceChildren(...entries.map(eventLine));
}

function eventLine(e) {
  const fields = Object.entries(e.fields || {})
    .map(([k, v]) => k + '=' + (typeof v === 'number' && k !== 'value' && k !== 'width' && k !== 'offset'
      ? '0x' + v.toString(16).toUpperCase() : JSON.stringify(v)))
    .join(' ');
  return el('li', { class: e.device || '', text: (e.t_ms !== undefined ? e.t_ms + ' ms ' : '') +
    (e.device || e.kind) + ' ' + (e.type || '') + ' ' + fields });
}

function itemRow(item) {
  const row = el('div', { class: 'item', 'data-id': item.id, 'data-name': item.name || '' });
  const status = el('div', { class: 'status' });
  const label = el('div', { class: 'label' }, el('span', { text: item.name || '(unnamed)' }),
                   el('span', { class: 'id', text: item.id + ' · ' + item.kind + (item.range ? ' · ' + item.range : '') }));
  row.append(label);
  const pending = el('div', { class: 'control', text: 'reading…' });
  row.append(pending, el('div', { class: 'actions' }), status);
  return { row, status, pending };
}

async function fillRow(item, parts) {
  const answer = await api('/api/items/' + encodeURIComponent(item.id));
  const body = answer.body || {};
  const c = makeControl(item, item.kind === 'buffer' ? body : body.value);
  parts.pending.replaceWith(c.control);
  const actions = parts.row.querySelector('.actions');
  const fields = el('pre', { class: 'fields' });
  const showFields = (b) => {
    fields.textContent = b && b.fields ? b.fields.map((f) => JSON.stringify(f)).join('\n') : '';
  };
  showFields(body);
  if (item.kind === 'buffer') parts.row.append(fields);
  if (!answer.ok) showStatus(parts.status, answer, 'read');
  else parts.status.textContent = body.decoded ? 'now ' + body.decoded : 'now ' + body.status_name;
  const send = async (operation, verb) => {
    const value = c.read();
    const payload = item.kind === 'buffer'
      ? { value: 0, operation, buffer: value.buffer }
      : { value, operation };
    const result = await api('/api/items/' + encodeURIComponent(item.id), {
      method: 'PUT', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(payload),
    });
    showStatus(parts.status, result, verb);
    if (result.ok) {
      showFields(result.body);
      showRecent(item, result);
    }
  };
  if (c.applies && item.kind !== 'buffer') {
    actions.append(el('button', { type: 'button', class: 'apply', text: 'Apply now',
                                  title: 'operation 0x02: drive the hardware now',
                                  onclick: () => send(2, 'applied') }));
  }
  actions.append(el('button', { type: 'button', class: 'save', text: 'Save for the next start',
                                title: 'operation 0x01: store the value in the firmware settings',
                                onclick: () => send(1, 'saved') }));
}

async function loadItems() {
  state.itemsLoaded = true;
  const answer = await api('/api/items');
  if (!answer.ok) return;
  const box = document.getElementById('chains');
  box.replaceChildren();
  const chains = new Map();
  const rows = [];
  for (const item of answer.body.items) {
    if (item.kind === 'group marker' || item.chain === 'hardware monitor') continue;
    if (!chains.has(item.chain)) {
      const section = el('section', { class: 'chain', 'data-chain': item.chain }, el('h2', { text: item.chain }));
      chains.set(item.chain, section);
      box.append(section);
    }
    const parts = itemRow(item);
    chains.get(item.chain).append(parts.row);
    rows.push([item, parts]);
  }
  // A few reads at a time: the board answers one call at a time anyway.
  const queue = rows.slice();
  const worker = async () => { while (queue.length) { const [item, parts] = queue.shift(); await fillRow(item, parts); } };
  await Promise.all([worker(), worker(), worker(), worker()]);
  box.dataset.loaded = 'true';
}

// ---- firmware ----

async function loadFirmware() {
  const answer = await api('/api/firmware');
  if (!answer.ok) return;
  const list = document.getElementById('build-data');
  list.replaceChildren();
  for (const [k, v] of Object.entries(answer.body)) list.append(el('dt', { text: k }), el('dd', { text: String(v) }));
}

// Reads a text/event-stream answer of a POST (EventSource only makes GETs).
async function readEvents(response, onEvent) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  for (;;) {
    const { value, done } = await reader.read();
    if (done) break;
    text += decoder.decode(value, { stream: true });
    let end;
    while ((end = text.indexOf('\n\n')) >= 0) {
      const block = text.slice(0, end);
      text = text.slice(end + 2);
      let event = 'message';
      let data = '';
      for (const line of block.split('\n')) {
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ')) data += line.slice(6);
      }
      onEvent(event, data ? JSON.parse(data) : null);
    }
  }
}

async function flash(update) {
  const file = document.getElementById('capsule').files[0];
  const progress = document.getElementById('flash-progress');
  const stateText = document.getElementById('flash-state');
  const result = document.getElementById('flash-result');
  result.replaceChildren();
  if (!file) { stateText.textContent = 'pick a capsule first'; return; }
  progress.value = 0;
  progress.dataset.done = 'false';
  stateText.textContent = 'sending ' + file.size + ' bytes';
  const headers = { 'Content-Type': 'application/octet-stream' };
  if (state.token) headers[TOKEN_HEADER] = state.token;
  const response = await fetch('/api/firmware/' + (update ? 'update' : 'check'), { method: 'POST', headers, body: file });
  if (!response.ok) {
    const body = await response.json().catch(() => ({}));
    stateText.textContent = 'refused (' + response.status + '): ' + (body.error || '');
    return;
  }
  let reports = 0;
  await readEvents(response, (event, data) => {
    if (event === 'progress') {
      reports += 1;
      if (data.total > 0) {
        progress.value = Math.round(100 * Math.min(1, Math.max(0, (data.total - data.block_count) / data.total)));
        stateText.textContent = (data.total - data.block_count) + ' / ' + data.total + ' blocks';
      } else {
        // The check counts the blocks as it goes: no total to measure against yet.
        progress.value = Math.min(90, reports * 10);
        stateText.textContent = 'checking: ' + data.block_count + ' blocks counted';
      }
    } else if (event === 'result') {
      progress.value = 100;
      progress.dataset.done = 'true';
      const calls = [['check', data.check], ['update', data.update]].filter(([, c]) => c);
      const failed = calls.some(([, c]) => c.result !== '0x00000000');
      stateText.textContent = failed ? 'failed' : 'done';
      for (const [name, c] of calls) {
        result.append(el('dt', { text: name + ' result' }), el('dd', { class: 'result', text: c.result }),
                      el('dt', { text: name + ' message' }), el('dd', { class: 'message', text: c.message }),
                      el('dt', { text: name + ' block_count' }), el('dd', { text: String(c.block_count) }));
      }
      if (data.saved === false) result.append(el('dt', { text: 'not saved' }), el('dd', { text: data.save_error }));
    }
  });
}

// ---- events ----

async function loadEvents() {
  const answer = await api('/api/log?kind=event&limit=200');
  if (!answer.ok) return;
  document.getElementById('event-list').replaceChildren(...answer.body.entries.slice().reverse().map(eventLine));
}

// ---- start ----

async function start() {
  document.getElementById('readonly').hidden = Boolean(state.token);
  for (const button of document.querySelectorAll('nav button')) {
    button.addEventListener('click', () => showTab(button.dataset.tab));
  }
  document.getElementById('flash-check').addEventListener('click', () => flash(false));
  document.getElementById('flash-update').addEventListener('click', () => flash(true));
  document.getElementById('events-refresh').addEventListener('click', loadEvents);
  const board = await api('/api/board');
  if (board.ok) document.getElementById('board-name').textContent = board.body.board;
  showTab(state.tab);
  startSensors();
}

start();
