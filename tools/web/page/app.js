// The plant view's page: station tiles, a station's devices with live values, a device's channel
// history (min/avg/max per time bucket, drawn with uPlot) and the alarm list, over the server's
// JSON API. Chinese or English after the browser's language, switchable (the choice is kept).
'use strict';

(() => {
  const TEXTS = window.VELMORA_TEXTS;
  const REFRESH_MS = 2000;
  const RANGES = { '1h': 3600e3, '24h': 86400e3, '7d': 7 * 86400e3, '30d': 30 * 86400e3 };
  const $ = (selector) => document.querySelector(selector);

  const state = {
    lang: pickLanguage(),
    station: null,
    device: null,  // {id, name, channels: current count, voltage: voltage count}
    range: '24h',
    custom: null,  // {from, to} in ms
    charts: [],
    generation: 0,
    busy: false,
    timer: null,
  };

  function pickLanguage() {
    const saved = localStorage.getItem('velmora-lang');
    if (saved === 'zh' || saved === 'en') return saved;
    const wanted = navigator.languages && navigator.languages.length ? navigator.languages : [navigator.language || 'zh'];
    for (const tag of wanted) {
      const lower = String(tag).toLowerCase();
      if (lower.startsWith('zh')) return 'zh';
      if (lower.startsWith('en')) return 'en';
    }
    return 'en';
  }

  const t = (key) => TEXTS[state.lang][key] || key;

  function applyTexts() {
    document.documentElement.lang = state.lang === 'zh' ? 'zh-CN' : 'en';
    document.title = t('title');
    for (const element of document.querySelectorAll('[data-text]')) element.textContent = t(element.dataset.text);
    $('#lang').textContent = state.lang === 'zh' ? 'English' : '中文';
  }

  function el(tag, attributes, ...children) {
    const element = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (key === 'class') element.className = value;
      else if (key.startsWith('data-')) element.setAttribute(key, value);
      else element[key] = value;
    }
    for (const child of children) element.append(child instanceof Node ? child : String(child));
    return element;
  }

  function localTime(iso) {
    if (!iso) return t('never');
    const d = new Date(iso);
    const pad = (n) => String(n).padStart(2, '0');
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  }

  function number(value) {
    if (value === null || value === undefined) return '--';
    return Math.abs(value) >= 1000 ? value.toFixed(1) : value.toFixed(3).replace(/\.?0+$/, '') || '0';
  }

  function setStatus(text, isError) {
    const status = $('#status');
    status.textContent = text;
    status.className = isError ? 'error' : '';
  }

  // A GET of the API; null after a refusal (which is shown, and a 401 brings the log-in form).
  async function api(path) {
    let response;
    try {
      response = await fetch(path, { credentials: 'same-origin', headers: { Accept: 'application/json' } });
    } catch (error) {
      setStatus(t('failed'), true);
      return null;
    }
    if (response.status === 401) {
      showLogin();
      return null;
    }
    if (!response.ok) {
      let reason = '';
      try { reason = (await response.json()).error || ''; } catch (error) { /* not JSON */ }
      setStatus(response.status === 503 ? t('dbDown') : `${t('failed')} (${response.status}) ${reason}`, true);
      return null;
    }
    return response.json();
  }

  // ---- log-in ----

  function showLogin() {
    stopRefresh();
    $('#view').hidden = true;
    $('#login').hidden = false;
    $('#logout').hidden = true;
    $('#user').textContent = '';
    $('#login-user').focus();
  }

  async function logIn(event) {
    event.preventDefault();
    const body = JSON.stringify({ user: $('#login-user').value, password: $('#login-password').value });
    const response = await fetch('/api/login', {
      method: 'POST', credentials: 'same-origin', headers: { 'Content-Type': 'application/json' }, body,
    });
    $('#login-password').value = '';
    if (!response.ok) {
      $('#login-error').textContent = response.status === 429 ? t('lockedOut') : t('loginFailed');
      return;
    }
    $('#login-error').textContent = '';
    await start();
  }

  async function logOut() {
    await fetch('/api/logout', { method: 'POST', credentials: 'same-origin' });
    state.station = null;
    state.device = null;
    ++state.generation;  // charts still loading for it stop
    showLogin();
  }

  // ---- stations, devices, alarms (refreshed) ----

  function renderStations(stations) {
    const tiles = $('#stations');
    tiles.replaceChildren(...stations.map((s) => {
      const tile = el('button', { type: 'button', class: `tile ${s.online ? 'online' : 'offline'}${s.station === state.station ? ' selected' : ''}`, 'data-station': s.station },
        el('strong', {}, s.station),
        el('span', { class: 'badge' }, s.online ? t('online') : t('offline')),
        el('span', {}, `${t('lastSeen')}: ${localTime(s.lastSeen)}`),
        el('span', {}, `${t('devicesCount')}: ${s.devices}`),
        el('span', { class: s.activeAlarms > 0 ? 'alarm' : '' }, `${t('activeAlarms')}: ${s.activeAlarms}`));
      tile.addEventListener('click', () => selectStation(s.station));
      return tile;
    }));
  }

  function values(list) {
    if (!list) return '';
    return list.map(number).join(' / ');
  }

  function alarmText(a) {
    const side = a.side ? t(a.side) : '';
    return `${a.channelName || a.channel + 1} ${side} ${number(a.value)}`;
  }

  function renderDevices(devices) {
    const rows = devices.map((d) => {
      const row = el('tr', { 'data-device': d.id, class: `${d.online ? 'online' : 'offline'}${state.device && state.device.id === d.id ? ' selected' : ''}` },
        el('td', {}, d.id), el('td', {}, d.name), el('td', {}, d.model),
        el('td', {}, d.online ? t('online') : t('offline')), el('td', {}, localTime(d.time)),
        el('td', { class: 'values' }, values(d.current)), el('td', { class: 'values' }, values(d.voltage)),
        el('td', { class: d.alarms.length ? 'alarm' : '' }, d.alarms.map(alarmText).join('; ')));
      row.addEventListener('click', () => selectDevice(d));
      return row;
    });
    $('#devices tbody').replaceChildren(...rows);
  }

  function renderAlarms(active, recent) {
    const row = (a, isActive) => el('tr', { class: isActive ? 'active' : '' },
      el('td', {}, localTime(a.t)), el('td', {}, a.station), el('td', {}, a.device),
      el('td', {}, a.channelName || String(a.channel + 1)),
      el('td', {}, `${t(a.event)}${a.side ? ' ' + t(a.side) : ''}${isActive ? ' ' + t('activeNow') : ''}`),
      el('td', {}, number(a.value)), el('td', {}, number(a.limit)));
    $('#alarms tbody').replaceChildren(...active.map((a) => row(a, true)), ...recent.map((a) => row(a, false)));
  }

  async function refresh() {
    if (state.busy) return;
    state.busy = true;
    try {
      const stations = await api('/api/stations');
      if (!stations) return;
      renderStations(stations);
      if (state.station) {
        const devices = await api(`/api/stations/${encodeURIComponent(state.station)}/devices`);
        if (devices) renderDevices(devices);
      }
      const active = await api('/api/alarms?active=1');
      const query = state.station ? `&station=${encodeURIComponent(state.station)}` : '';
      const recent = await api(`/api/alarms?active=0${query}`);
      if (active && recent) renderAlarms(active, recent);
      setStatus(`${t('updated')} ${localTime(new Date().toISOString())}`, false);
    } finally {
      state.busy = false;
    }
  }

  function stopRefresh() {
    if (state.timer) clearInterval(state.timer);
    state.timer = null;
  }

  async function selectStation(station) {
    state.station = station;
    state.device = null;
    ++state.generation;  // charts still loading for it stop
    $('#station').hidden = false;
    $('#history').hidden = true;
    $('#station-name').textContent = station;
    $('#devices tbody').replaceChildren();
    await refresh();
  }

  // ---- history charts ----

  function selectDevice(device) {
    state.device = {
      id: device.id, name: device.name,
      channels: device.current ? device.current.length : 0,
      voltage: device.voltage ? device.voltage.length : 0,
    };
    for (const row of document.querySelectorAll('#devices tr')) row.classList.toggle('selected', row.dataset.device === device.id);
    $('#history').hidden = false;
    $('#device-name').textContent = `${state.station} / ${device.id} ${device.name || ''}`;
    drawHistory();
  }

  function currentRange() {
    if (state.range === 'custom' && state.custom) return state.custom;
    const to = Date.now();
    return { from: to - RANGES[state.range === 'custom' ? '24h' : state.range], to };
  }

  // The series as uPlot's columns, with a null after every bucket whose successor is further
  // away than three times the usual spacing of the buckets (and more than a step and a half), so
  // a gap in the data stays a gap in the line.
  function columns(series) {
    const xs = [], mins = [], avgs = [], maxs = [];
    const spacings = series.points.slice(1).map((p, i) => Date.parse(p.t) - Date.parse(series.points[i].t)).sort((a, b) => a - b);
    const usual = spacings.length ? spacings[Math.floor(spacings.length / 2)] : series.step;
    const step = Math.max(series.step * 1.5, usual * 3) / 1000;
    series.points.forEach((p, i) => {
      const x = Date.parse(p.t) / 1000;
      xs.push(x); mins.push(p.min); avgs.push(p.avg); maxs.push(p.max);
      const next = series.points[i + 1];
      if (next && Date.parse(next.t) / 1000 - x > step) {
        xs.push(x + series.step / 1000); mins.push(null); avgs.push(null); maxs.push(null);
      }
    });
    return [xs, mins, avgs, maxs];
  }

  // generation: the drawing it belongs to; a newer one (another range or device) makes it stop.
  async function drawChart(container, quantity, channel, range, generation) {
    const width = Math.max(320, Math.min(container.clientWidth || 900, 1200));
    const query = new URLSearchParams({
      station: state.station, device: state.device.id, quantity, channel: String(channel),
      from: new Date(range.from).toISOString(), to: new Date(range.to).toISOString(), points: String(Math.min(1000, width)),
    });
    const series = await api(`/api/series?${query}`);
    if (generation !== state.generation) return;
    const box = el('div', { class: 'chart', 'data-quantity': quantity, 'data-channel': String(channel) },
      el('h3', {}, `${t(quantity === 'current' ? 'channelCurrent' : 'channelVoltage')} ${channel + 1}`));
    container.append(box);
    if (!series) return;
    box.setAttribute('data-points', String(series.points.length));
    if (!series.points.length) {
      box.append(el('p', { class: 'empty' }, t('noData')));
      return;
    }
    const options = {
      width, height: 220,
      scales: { x: { time: true, range: [range.from / 1000, range.to / 1000] } },
      series: [
        {},
        { label: t('min'), stroke: '#6a9fd4', width: 1 },
        { label: t('avg'), stroke: '#1f4e8c', width: 2 },
        { label: t('max'), stroke: '#6a9fd4', width: 1 },
      ],
      bands: [{ series: [3, 1], fill: 'rgba(106, 159, 212, 0.25)' }],
      legend: { live: true },
    };
    state.charts.push(new uPlot(options, columns(series), box));
  }

  async function drawHistory() {
    for (const chart of state.charts) chart.destroy();
    state.charts = [];
    const container = $('#charts');
    container.replaceChildren();
    for (const button of document.querySelectorAll('[data-range]')) button.classList.toggle('selected', button.dataset.range === state.range);
    $('#custom-range').hidden = state.range !== 'custom';
    // The device is taken once: the view may close (or log out) while a chart is still loading.
    const device = state.device;
    if (!device) return;
    const range = currentRange();
    const generation = ++state.generation;
    for (let c = 0; c < device.channels; ++c) {
      if (generation !== state.generation) return;
      await drawChart(container, 'current', c, range, generation);
    }
    for (let c = 0; c < device.voltage; ++c) {
      if (generation !== state.generation) return;
      await drawChart(container, 'voltage', c, range, generation);
    }
  }

  function pickRange(range) {
    state.range = range;
    if (range === 'custom' && !state.custom) {
      const r = currentRange();
      const local = (ms) => new Date(ms - new Date(ms).getTimezoneOffset() * 60e3).toISOString().slice(0, 19);
      $('#range-from').value = local(r.from);
      $('#range-to').value = local(r.to);
    }
    drawHistory();
  }

  function applyCustom() {
    const from = new Date($('#range-from').value).getTime();
    const to = new Date($('#range-to').value).getTime();
    if (!(to > from)) {
      setStatus(t('badRange'), true);
      return;
    }
    state.custom = { from, to };
    drawHistory();
  }

  // ---- start ----

  async function start() {
    const response = await fetch('/api/session', { credentials: 'same-origin' });
    const session = response.ok ? await response.json() : { login: false, user: null };
    if (session.login && !session.user) {
      showLogin();
      return;
    }
    $('#login').hidden = true;
    $('#view').hidden = false;
    $('#logout').hidden = !session.login;
    $('#user').textContent = session.user || '';
    await refresh();
    stopRefresh();
    state.timer = setInterval(refresh, REFRESH_MS);
  }

  $('#lang').addEventListener('click', () => {
    state.lang = state.lang === 'zh' ? 'en' : 'zh';
    localStorage.setItem('velmora-lang', state.lang);
    applyTexts();
    refresh();
    if (state.device) drawHistory();
  });
  $('#login').addEventListener('submit', logIn);
  $('#logout').addEventListener('click', logOut);
  for (const button of document.querySelectorAll('[data-range]')) button.addEventListener('click', () => pickRange(button.dataset.range));
  $('#range-apply').addEventListener('click', applyCustom);

  applyTexts();
  start();
})();
