// The page: service state, serial devices with hot-plug, probe candidates and
// the action buttons. Polls only while the page is visible.

import { call } from './api.js';
import { el, fill } from './dom.js';
import { diffDevices, formatVidPid, groupPorts, probeEntries } from './ports.js';

const POLL_MS = 2000;
// While the service answers, its health (and version) is asked again this often.
const HEALTH_MS = 10000;
// How long a device that just appeared keeps its mark.
const NEW_MARK_MS = 8000;

const TITLE = document.title;

const $ = (id) => document.getElementById(id);

const state = {
  reachable: null, // null until the first answer or failure
  healthAt: 0,
  knownKeys: null, // device keys of the last successful scan; null before the first
  newUntil: new Map(), // device key -> time its "new" mark ends
  lastScanOk: false,
  lastPorts: [],
  probeFresh: false, // the probe list answers to the current set of nodes
  rendered: null, // what the device lists were last built from
};

// ---- service state -------------------------------------------------------

function showHealth(kind, text) {
  $('health').dataset.state = kind;
  $('health-text').textContent = text;
}

function setReachable(reachable) {
  if (state.reachable === reachable) return;
  state.reachable = reachable;
  $('offline').hidden = reachable;
  document.body.classList.toggle('is-offline', !reachable);
  document.title = reachable ? TITLE : `（无法连接）${TITLE}`;
  if (!reachable) {
    state.healthAt = 0;
    state.probeFresh = false;
    showHealth('down', '无法连接服务');
  }
}

async function checkHealth() {
  const reply = await call('/api/health');
  if (reply.kind === 'down') {
    setReachable(false);
    return false;
  }
  setReachable(true);
  state.healthAt = Date.now();
  if (reply.kind === 'fail') {
    showHealth('warn', `服务异常：${reply.error}`);
  } else {
    const data = reply.data || {};
    const status = data.status === 'ok' ? '服务运行中' : `服务状态：${String(data.status ?? '未知')}`;
    const version = typeof data.version === 'string' && data.version ? ` · 版本 ${data.version}` : '';
    showHealth(data.status === 'ok' ? 'ok' : 'warn', status + version);
  }
  return true;
}

// ---- serial devices ------------------------------------------------------

function renderNode(node, compact) {
  // The service's description is often just the node's own path again; a
  // built-in port does not need it repeated.
  const sameAsPath = node.description === node.portName;
  let description = null;
  if (!node.description) description = el('span', { className: 'description muted' }, '无描述');
  else if (!(compact && sameAsPath)) {
    description = el('span', { className: sameAsPath ? 'description muted' : 'description' }, node.description);
  }
  return el('li', { className: 'node' }, el('code', { className: 'port' }, node.portName), description);
}

function renderDevice(device, now) {
  const isNew = (state.newUntil.get(device.key) || 0) > now;
  const compact = device.builtin !== null;
  const title = el('h3', { className: 'device-name' }, device.key === '' ? '（无名称）' : device.key);
  const badges = el('span', { className: 'badges' },
    isNew ? el('span', { className: 'badge new' }, '新接入') : null,
    compact ? null : el('span', { className: device.isUsb ? 'badge usb' : 'badge' }, device.isUsb ? 'USB' : '非 USB'));

  const details = el('dl', { className: 'details' });
  const detail = (label, value, mono) => {
    details.append(el('div', null, el('dt', null, label), el('dd', { className: mono ? 'mono' : '' }, value)));
  };
  if (!compact && device.isUsb) {
    detail('VID:PID', formatVidPid(device.vid, device.pid), true);
    if (device.serialNumber) detail('序列号', device.serialNumber, true);
    if (device.manufacturer) detail('制造商', device.manufacturer);
  }

  return el('li', { className: isNew ? 'device is-new' : 'device', dataset: { key: device.key } },
    el('div', { className: 'device-head' }, title, badges,
      compact ? el('span', { className: 'reason' }, device.builtin) : null),
    details.childElementCount ? details : null,
    el('ul', { className: 'nodes', 'aria-label': '设备节点' }, device.nodes.map((n) => renderNode(n, compact))));
}

// Rebuilds the lists only when what they show changed, so a port name that
// the user is selecting or copying is not replaced under the pointer.
function renderPorts() {
  const now = Date.now();
  const marked = [...state.newUntil].filter(([, until]) => until > now).map(([key]) => key);
  const signature = JSON.stringify([state.lastPorts, marked]);
  if (signature === state.rendered) return;
  state.rendered = signature;

  const devices = groupPorts(state.lastPorts);
  const boards = devices.filter((d) => !d.builtin);
  const builtins = devices.filter((d) => d.builtin);
  fill($('boards'), boards.map((d) => renderDevice(d, now)));
  fill($('builtins'), builtins.map((d) => renderDevice(d, now)));
  $('boards').hidden = boards.length === 0;
  $('boards-empty').hidden = boards.length > 0;
  $('builtins-block').hidden = builtins.length === 0;
  const nodeCount = devices.reduce((n, d) => n + d.nodes.length, 0);
  $('ports-summary').textContent =
    `${boards.length} 个设备 · ${builtins.length} 个系统端口 · ${nodeCount} 个节点`;
}

function showChanges(appeared, gone) {
  const parts = [];
  if (appeared.length) parts.push(`新接入：${appeared.join('、')}`);
  if (gone.length) parts.push(`已移除：${gone.join('、')}`);
  if (parts.length) $('changes').textContent = parts.join('；');
}

// A failed scan replaces the lists with the service's own error text.
function showScanError(text) {
  state.rendered = null;
  fill($('ports-error'), text);
  $('ports-error').hidden = false;
  for (const id of ['boards', 'boards-empty', 'builtins-block']) $(id).hidden = true;
  $('ports-summary').textContent = '';
}

async function scan() {
  const reply = await call('/api/scan');
  if (reply.kind === 'down') {
    setReachable(false);
    return;
  }
  setReachable(true);
  if (reply.kind === 'fail') {
    state.lastScanOk = false;
    showScanError(reply.error);
    return;
  }
  const ports = reply.data && Array.isArray(reply.data.serial_ports) ? reply.data.serial_ports : [];
  const now = Date.now();
  const firstScan = state.knownKeys === null;
  const diff = diffDevices(state.knownKeys || new Set(), groupPorts(ports));
  if (!firstScan) {
    for (const key of diff.appeared) state.newUntil.set(key, now + NEW_MARK_MS);
    showChanges(diff.appeared, diff.gone);
  }
  for (const [key, until] of state.newUntil) {
    if (until <= now || !diff.keys.has(key)) state.newUntil.delete(key);
  }
  // Quick-detect is asked again whenever the set of nodes changes, not only
  // the set of devices: a device can gain or lose one of its two nodes.
  const portNames = (list) => list.map((p) => p && p.port_name).join('\n');
  if (!state.lastScanOk || portNames(ports) !== portNames(state.lastPorts)) state.probeFresh = false;
  state.knownKeys = diff.keys;
  state.lastPorts = ports;
  state.lastScanOk = true;
  $('ports-error').hidden = true;
  renderPorts();
  if (!state.probeFresh) await quickDetect();
}

// ---- probe candidates ----------------------------------------------------

async function quickDetect() {
  const reply = await call('/api/quick-detect');
  if (reply.kind === 'down') {
    setReachable(false);
    return;
  }
  state.probeFresh = true;
  const box = $('probe-error');
  box.hidden = reply.kind !== 'fail';
  box.textContent = reply.kind === 'fail' ? reply.error : '';
  if (reply.kind === 'fail') {
    fill($('probe'));
    $('probe-empty').hidden = true;
    $('probe-summary').textContent = '';
    return;
  }
  const entries = probeEntries(reply.data);
  fill($('probe'), entries.map((e) => el('li', { className: 'probe-entry' },
    el('span', { className: 'probe-label' }, '端口'),
    el('code', { className: 'port' }, e.portName || '（无可用端口）'),
    el('span', { className: 'probe-meta' },
      `类别 ${e.deviceClass || '未知'} · VID:PID `, el('span', { className: 'mono' }, formatVidPid(e.vid, e.pid))))));
  $('probe-empty').hidden = entries.length > 0;
  const total = reply.data && Number.isInteger(reply.data.total) ? reply.data.total : entries.length;
  $('probe-summary').textContent = `共 ${total} 个`;
}

// ---- polling -------------------------------------------------------------

let timer = null;
let polling = false;
let again = false;

async function pollOnce() {
  const healthDue = !state.reachable || Date.now() - state.healthAt >= HEALTH_MS;
  if (healthDue && !(await checkHealth())) return;
  await scan();
}

async function tick() {
  clearTimeout(timer);
  timer = null;
  if (polling) {
    again = true;
    return;
  }
  if (document.visibilityState !== 'visible') return;
  polling = true;
  try {
    await pollOnce();
  } finally {
    polling = false;
  }
  if (again) {
    again = false;
    tick();
  } else if (document.visibilityState === 'visible') {
    timer = setTimeout(tick, POLL_MS);
  }
}

document.addEventListener('visibilitychange', () => {
  if (document.visibilityState === 'visible') {
    if (!polling && timer === null) tick();
  } else {
    clearTimeout(timer);
    timer = null;
  }
});

$('rescan').addEventListener('click', () => tick());

// ---- actions -------------------------------------------------------------

const ACTIONS = {
  detect: { title: '开始探测', path: '/api/detect', method: 'POST', show: () => '探测已开始。' },
  history: {
    title: '探测历史',
    path: '/api/history',
    method: 'GET',
    show: (data) => {
      const items = data && Array.isArray(data.history) ? data.history : [];
      if (items.length === 0) return '暂无历史记录。';
      return el('ol', { className: 'history' },
        items.map((item) => el('li', null, typeof item === 'string' ? item : JSON.stringify(item))));
    },
  },
  'clear-cache': {
    title: '清除缓存',
    path: '/api/cache/clear',
    method: 'POST',
    show: (data) => (data && typeof data.message === 'string' ? data.message : '已完成。'),
  },
};

// A busy button is marked, not disabled: disabling it would throw the
// keyboard focus back to the start of the page.
async function runAction(button) {
  if (button.getAttribute('aria-busy') === 'true') return;
  const action = ACTIONS[button.dataset.action];
  const box = $('action-result');
  button.setAttribute('aria-busy', 'true');
  try {
    const reply = await call(action.path, { method: action.method });
    if (reply.kind === 'down') setReachable(false);
    box.hidden = false;
    box.dataset.kind = reply.kind;
    fill(box,
      el('strong', { className: 'action-title' }, `${action.title}：`),
      reply.kind === 'ok' ? action.show(reply.data) : reply.error);
  } finally {
    button.removeAttribute('aria-busy');
  }
}

for (const button of document.querySelectorAll('[data-action]')) {
  button.addEventListener('click', () => runAction(button));
}

// Lets "new" marks end on time even when no scan brings a change.
setInterval(() => {
  if (state.newUntil.size && state.lastScanOk) renderPorts();
}, 1000);

tick();
