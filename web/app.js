// The page: service state, the latest arrival and removal, the serial
// devices with hot-plug, the change log, probe candidates and the service's
// other actions. Polls only while the page is visible.

import { call } from './api.js';
import { clockTime, emptyChanges, recordChanges, relativeTime } from './changelog.js';
import { el, fill } from './dom.js';
import { chipHint, explainHint } from './hints.js';
import { diffDevices, groupPorts, probeEntries } from './ports.js';
import { BoardRows, BuiltinRows, setText, show, syncRows } from './rows.js';
import { loadBaud, nicknameStore, safeStorage, saveBaud } from './store.js';

const POLL_MS = 2000;
// While the service answers, its health (and version) is asked again this often.
const HEALTH_MS = 10000;
// How many devices of one arrival the strip lists before it says "and N more".
const STRIP_MAX = 3;

const TITLE = document.title;

const $ = (id) => document.getElementById(id);

const storage = safeStorage(() => window.localStorage);
const nicknames = nicknameStore(storage);

const state = {
  reachable: null, // null until the first answer or failure
  downReason: null, // 'timeout' or 'refused' while unreachable
  healthAt: 0,
  current: null, // key -> device of the last successful scan; null before the first
  devices: [],
  changes: emptyChanges(),
  scanOk: false,
  nodeSet: '', // the node paths of the last scan, to tell when quick-detect is stale
  probeFresh: false, // the probe list answers to the current set of nodes
  probe: null, // the last quick-detect entries
  baud: loadBaud(storage),
};

const displayName = (key) => nicknames.get(key) || key || '（无名称）';

// ---- copying --------------------------------------------------------------

async function writeClipboard(text) {
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      return true;
    }
  } catch {
    // Denied (no user gesture, no focus): try the older way below.
  }
  const active = document.activeElement;
  const buffer = el('textarea', { className: 'copy-buffer', value: text, readOnly: true });
  document.body.append(buffer);
  buffer.select();
  let done = false;
  try {
    done = document.execCommand('copy');
  } catch {
    done = false;
  }
  buffer.remove();
  if (active instanceof HTMLElement) active.focus();
  return done;
}

let toastTimer = null;
function toast(text, kind = 'ok') {
  const box = $('toast');
  box.dataset.kind = kind;
  box.textContent = text;
  box.classList.add('is-shown');
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => box.classList.remove('is-shown'), 2500);
}

async function copy(text, button) {
  const done = await writeClipboard(text);
  if (done) {
    toast(`已复制：${text}`);
    button.classList.add('is-copied');
    setTimeout(() => button.classList.remove('is-copied'), 1500);
  } else {
    toast(`浏览器不允许写入剪贴板，请手动选中复制：${text}`, 'fail');
  }
}

// ---- settings kept in the browser ----------------------------------------

function storeFailed(what) {
  const note = $('store-note');
  note.textContent = `浏览器存储不可用，${what}只在本页打开期间有效。`;
  note.hidden = false;
}

const view = {
  nickname: (key) => nicknames.get(key),
  isNew: (key) => Boolean(state.changes.arrival?.devices.some((d) => d.key === key)),
  baud: () => state.baud,
  copy,
  rename(key, name) {
    if (!nicknames.set(key, name)) storeFailed('设备名称');
    try {
      render();
    } catch (err) {
      showPageError(err);
    }
  },
  setBaud(baud) {
    state.baud = baud;
    if (!saveBaud(storage, baud)) storeFailed('波特率');
    boards.refreshCommands();
  },
};

const boards = new BoardRows($('boards'), view);
const builtins = new BuiltinRows($('builtins'));

// ---- service state -------------------------------------------------------

function showHealth(kind, text) {
  $('health').dataset.state = kind;
  setText($('health-text'), text);
}

function updateTitle() {
  let title = TITLE;
  if (state.reachable === false) {
    title = `${state.downReason === 'timeout' ? '（无响应）' : '（无法连接）'}${TITLE}`;
  } else if (document.visibilityState === 'hidden' && state.changes.arrival && state.current) {
    const present = state.changes.arrival.devices.filter((d) => state.current.has(d.key));
    if (present.length) title = `（新）${present.map((d) => displayName(d.key)).join('、')} · Varnel`;
  }
  if (document.title !== title) document.title = title;
}

const OFFLINE_TEXT = {
  timeout: ['Varnel 服务没有响应。', '服务收到了请求却迟迟不回答，可能卡住或被暂停了；恢复后本页会自动更新。', '服务无响应'],
  refused: ['无法连接到 Varnel 服务。', '请确认服务仍在运行；服务恢复后本页会自动更新。', '无法连接服务'],
};

function setReachable(reachable, reason = null) {
  const wasDown = state.reachable === false;
  if (state.reachable === reachable && state.downReason === reason) return;
  state.reachable = reachable;
  state.downReason = reachable ? null : reason;
  $('offline').hidden = reachable;
  document.body.classList.toggle('is-offline', !reachable);
  if (!reachable) {
    const [title, text, health] = OFFLINE_TEXT[reason] ?? OFFLINE_TEXT.refused;
    setText($('offline-title'), title);
    setText($('offline-text'), text);
    state.healthAt = 0;
    state.probeFresh = false;
    showHealth('down', health);
  } else if (wasDown) {
    // An action that failed for want of the service says nothing true now.
    const result = $('action-result');
    if (result.dataset.kind === 'down') result.hidden = true;
  }
  updateTitle();
}

async function checkHealth() {
  const reply = await call('/api/health');
  if (reply.kind === 'down') {
    setReachable(false, reply.reason);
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

// ---- rendering -----------------------------------------------------------

/** Brings every part of the page in line with `state`, changing only what differs. */
function render() {
  if (state.scanOk) renderDevices();
  renderLatest();
  renderLog();
  updateTitle();
}

function renderDevices() {
  const boardList = state.devices.filter((d) => d.builtin === null);
  const builtinList = state.devices.filter((d) => d.builtin !== null);
  boards.update(boardList);
  builtins.update(builtinList);
  show($('ports-error'), false);
  show($('boards'), boardList.length > 0);
  show($('boards-empty'), boardList.length === 0);
  show($('builtins-block'), builtinList.length > 0);
  setText($('builtins-count'), `（${builtinList.length} 个）`);
  setText($('ports-summary'), `${boardList.length} 个设备 · ${builtinList.length} 个系统端口`);
}

let latestSig = '';

// The strip above the list: the latest arrival with its node and a copy
// button, and the latest removal. Rebuilt only when what it says changes;
// its relative times are kept current by tickTimes().
function renderLatest() {
  const { arrival, removal } = state.changes;
  const present = (key) => Boolean(state.current && state.current.has(key));
  const openOf = (d) => (present(d.key) ? state.current.get(d.key).open : d.open);
  const sig = JSON.stringify([
    arrival && [arrival.at, arrival.devices.map((d) => [d.key, present(d.key), openOf(d), displayName(d.key)])],
    removal && [removal.at, removal.devices.map((d) => [d.key, displayName(d.key)])],
  ]);
  if (sig === latestSig) return;
  // Forgotten until the strip is built, so a failure half-way is redone.
  latestSig = '';

  const strip = $('latest');
  strip.dataset.state = arrival ? 'arrived' : 'waiting';
  const when = $('arrival-when');
  if (arrival) when.dataset.at = arrival.at;
  else delete when.dataset.at;
  when.textContent = '';
  if (!arrival) {
    fill($('arrival'), el('p', { className: 'latest-wait' }, '插入开发板，它会出现在这里，可以直接复制端口。'));
  } else {
    const shown = arrival.devices.slice(0, STRIP_MAX);
    fill($('arrival'),
      el('ul', { className: 'arrival-list' }, shown.map((d) => {
        const here = present(d.key);
        const open = openOf(d);
        const copyButton = here
          ? el('button', { type: 'button', className: 'button copy strip-copy', 'aria-label': `复制 ${open}` }, '复制')
          : null;
        copyButton?.addEventListener('click', () => copy(open, copyButton));
        const hint = chipHint(d.key);
        return el('li', { className: here ? 'arrival-item' : 'arrival-item is-gone', dataset: { key: d.key } },
          el('span', { className: 'arrival-name' }, displayName(d.key)),
          hint ? el('span', { className: 'hint-chip', title: explainHint(hint) },
            `推测：${hint.short}`) : null,
          el('code', { className: 'port' }, open),
          copyButton ?? el('span', { className: 'mark gone-mark' }, '已拔出'));
      })),
      arrival.devices.length > shown.length
        ? el('p', { className: 'latest-more' }, `还有 ${arrival.devices.length - shown.length} 个，见下方列表`)
        : null);
  }
  const removalBox = $('removal');
  removalBox.hidden = !removal;
  if (removal) {
    fill(removalBox, el('span', { className: 'removal-label' }, '最近拔出：'),
      removal.devices.map((d, i) => [i ? '、' : null, el('span', { className: 'removal-name' }, displayName(d.key)),
        ' ', el('code', { className: 'port' }, d.open)]),
      ' · ', el('span', { className: 'when', dataset: { at: removal.at } }));
  }
  latestSig = sig;
  tickTimes();
}

function tickTimes() {
  const now = Date.now();
  for (const node of document.querySelectorAll('.when[data-at]')) {
    setText(node, relativeTime(Number(node.dataset.at), now));
  }
}

const logRows = new Map(); // log entry -> its row; entries never change

// New events are added and old ones dropped; the rows in between stay.
function renderLog() {
  const { log } = state.changes;
  setText($('log-count'), log.length ? `${log.length} 条` : '暂无');
  syncRows($('log'), logRows, log, {
    keyOf: (e) => e,
    create: (e) => {
      const row = { name: el('span', { className: 'log-name' }) };
      row.li = el('li', { className: `log-entry is-${e.kind}` },
        el('time', { className: 'log-time', dateTime: new Date(e.at).toISOString() }, clockTime(e.at)),
        el('span', { className: 'log-kind' }, e.kind === 'arrival' ? '接入' : '拔出'),
        row.name,
        el('code', { className: 'port' }, e.open));
      return row;
    },
    update: (row, e) => setText(row.name, displayName(e.key)),
  });
}

// ---- serial devices ------------------------------------------------------

// A failed scan replaces the lists with the service's own error text, and
// the probe list, which answered to the last good scan, goes too.
function showScanError(text) {
  state.scanOk = false;
  fill($('ports-error'), text);
  $('ports-error').hidden = false;
  for (const id of ['boards', 'boards-empty', 'builtins-block']) $(id).hidden = true;
  $('ports-summary').textContent = '';
  state.probe = null;
  state.probeFresh = false;
  showProbe('设备扫描失败，待探测列表已清空；扫描恢复后会重新获取。');
}

async function scan() {
  const reply = await call('/api/scan');
  if (reply.kind === 'down') {
    setReachable(false, reply.reason);
    return;
  }
  setReachable(true);
  if (reply.kind === 'fail') {
    showScanError(reply.error);
    return;
  }
  // What one poll costs the page, from the reply to the updated page, is
  // kept as the single user-timing entry "varnel:update" (bench/page_bench.mjs
  // reads it); the old one is dropped so the timeline does not grow.
  performance.clearMarks('varnel:scan');
  performance.clearMeasures('varnel:update');
  performance.mark('varnel:scan');
  const ports = reply.data && Array.isArray(reply.data.serial_ports) ? reply.data.serial_ports : [];
  const devices = groupPorts(ports);
  if (state.current !== null) {
    const { appeared, gone } = diffDevices(state.current, devices);
    state.changes = recordChanges(state.changes, { appeared, gone }, Date.now());
  }
  state.current = new Map(devices.map((d) => [d.key, d]));
  state.devices = devices;
  // Quick-detect is asked again whenever the set of nodes changes, not only
  // the set of devices: a device can gain or lose one of its two nodes.
  const nodeSet = devices.map((d) => d.nodes.join('\n')).join('\n');
  if (!state.scanOk || nodeSet !== state.nodeSet) state.probeFresh = false;
  state.nodeSet = nodeSet;
  state.scanOk = true;
  render();
  performance.measure('varnel:update', 'varnel:scan');
  if (!state.probeFresh) await quickDetect();
}

// ---- probe candidates ----------------------------------------------------

async function quickDetect() {
  const reply = await call('/api/quick-detect');
  if (reply.kind === 'down') {
    setReachable(false, reply.reason);
    return;
  }
  state.probeFresh = true;
  if (reply.kind === 'fail') {
    state.probe = null;
    showProbe(reply.error);
    return;
  }
  state.probe = probeEntries(reply.data);
  showProbe(null);
}

function showProbe(error) {
  const box = $('probe-error');
  box.hidden = error === null;
  box.textContent = error ?? '';
  const entries = state.probe ?? [];
  const showAll = $('probe-all').checked;
  const shown = showAll ? entries : entries.filter((e) => !e.builtin);
  const total = entries.reduce((n, e) => n + e.count, 0);
  const hidden = entries.filter((e) => e.builtin).reduce((n, e) => n + e.count, 0);
  fill($('probe'), shown.map((e) => el('li', { className: 'probe-entry' },
    el('span', { className: 'probe-name' }, e.key || '（服务没有给出端口）'),
    e.open ? el('code', { className: 'port' }, e.open) : null,
    e.ports.length > 1 ? el('span', { className: 'twin' }, '另有 ', el('code', { className: 'port' },
      e.ports.filter((p) => p !== e.open).join(' · '))) : null,
    el('span', { className: 'probe-meta' },
      `类别：${e.className}`,
      e.usbId ? [' · VID:PID ', el('span', { className: 'mono' }, e.usbId)] : null,
      e.builtin ? ' · 系统内置端口' : null,
      ` · 服务列出 ${e.count} 次`))));
  const empty = $('probe-empty');
  if (state.probe === null) {
    empty.hidden = true;
    $('probe-summary').textContent = error === null ? '' : '不可用';
    return;
  }
  empty.hidden = shown.length > 0;
  empty.textContent = entries.length === 0
    ? '服务没有列出需要探测的设备。'
    : `服务列出的 ${hidden} 个条目都指向系统内置端口，已隐藏。`;
  setText($('probe-all-label'), hidden ? `也显示指向系统内置端口的 ${hidden} 个条目` : '也显示指向系统内置端口的条目');
  $('probe-summary').textContent = total === 0 ? '无' : `服务列出 ${total} 个条目`;
}

$('probe-all').addEventListener('change', () => showProbe($('probe-error').hidden ? null : $('probe-error').textContent));

// ---- polling -------------------------------------------------------------

let timer = null;
let polling = false;
let again = false;

async function pollOnce() {
  const healthDue = !state.reachable || Date.now() - state.healthAt >= HEALTH_MS;
  if (healthDue && !(await checkHealth())) return;
  await scan();
}

// A fault in the page itself is shown and the polling goes on: the next
// round renders everything again from the state.
function showPageError(err) {
  const message = err && err.message ? err.message : String(err);
  setText($('page-error'), `本页更新时出错：${message}。页面会继续自动刷新。`);
  $('page-error').hidden = false;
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
    $('page-error').hidden = true;
  } catch (err) {
    showPageError(err);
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
  updateTitle();
  if (document.visibilityState === 'visible') {
    if (!polling && timer === null) tick();
  } else {
    clearTimeout(timer);
    timer = null;
  }
});

$('rescan').addEventListener('click', () => tick());

// Menus close when the user clicks elsewhere.
document.addEventListener('click', (event) => {
  for (const menu of document.querySelectorAll('details.command-menu[open]')) {
    if (!menu.contains(event.target)) menu.open = false;
  }
});

// ---- actions -------------------------------------------------------------

// The service answers a feature it does not have yet with an error such as
// "探测功能开发中"; that is a plain fact about the service, not a fault.
const NOT_YET = /开发中|尚未|未实现|暂不支持|coming soon|not (yet )?implemented/i;

const ACTIONS = {
  detect: { title: '开始探测', path: '/api/detect', method: 'POST', show: () => '探测已开始。' },
  history: {
    title: '探测历史',
    path: '/api/history',
    method: 'GET',
    show: (data) => {
      const items = data && Array.isArray(data.history) ? data.history : [];
      if (items.length === 0) return '服务没有探测历史记录。';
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
    if (reply.kind === 'down') setReachable(false, reply.reason);
    const notYet = reply.kind === 'fail' && NOT_YET.test(reply.error);
    box.hidden = false;
    box.dataset.kind = notYet ? 'not-yet' : reply.kind;
    let body;
    if (reply.kind === 'ok') body = action.show(reply.data);
    else if (notYet) body = `服务表示此功能尚未提供（服务原话：“${reply.error}”）。`;
    else body = reply.error;
    fill(box, el('strong', { className: 'action-title' }, `${action.title}：`), body);
  } finally {
    button.removeAttribute('aria-busy');
  }
}

for (const button of document.querySelectorAll('[data-action]')) {
  button.addEventListener('click', () => runAction(button));
}

// ---- start ---------------------------------------------------------------

if (/Linux/.test(navigator.userAgent) && !/Android|CrOS/.test(navigator.userAgent)) {
  $('linux-note').hidden = false;
}

setInterval(() => {
  try {
    tickTimes();
  } catch (err) {
    showPageError(err);
  }
}, 1000);

tick();
