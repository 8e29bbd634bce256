// The page: its state, the stream of events that keeps it current (polling
// where the stream is not to be had), and the wiring between the parts that
// show it (the strip, the rows, the log, the probe list, the actions).
// Listens or polls only while the page is visible.

import { clearDownResult, wireActions } from './actions.js';
import { call } from './api.js';
import { clockTime, moveText, relativeTime } from './changelog.js';
import { copy } from './clipboard.js';
import { el, fill, setText, show, syncRows } from './dom.js';
import { deviceFacts, parseFacts } from './facts.js';
import { advanceFind, findActive, startFind } from './find.js';
import { afterScan, factsDue, initialState, readEvent } from './page_state.js';
import { ProbeList } from './probe.js';
import { BoardRows, BuiltinRows, agoText, shownName } from './rows.js';
import { baudStore, lastUsedStore, nicknameStore, safeStorage } from './store.js';
import { EventStream } from './stream.js';
import { ArrivalStrip } from './strip.js';
import { groupSiblings } from './trust.js';

const POLL_MS = 2000;
// While the user unplugs and replugs a board to find it, a poll every half
// second answers each step at once.
const FIND_POLL_MS = 500;
// While the service answers, its health (and version) is asked again this often.
const HEALTH_MS = 10000;
// The first list drawn holds at most this many rows, more than any window
// shows; the rest follow in the next task, so that the first screen is
// painted one frame sooner on a desk with a hundred boards.
const FIRST_ROWS = 40;

const TITLE = document.title;

const $ = (id) => document.getElementById(id);

const storage = safeStorage(() => window.localStorage);
const nicknames = nicknameStore(storage);
const bauds = baudStore(storage);
const lastUsed = lastUsedStore(storage);

// The page's state; its transitions are in page_state.js.
const state = {
  reachable: null, // null until the first answer or failure
  downReason: null, // 'timeout' or 'refused' while unreachable
  healthAt: 0,
  ...initialState(),
  rowLimit: FIRST_ROWS, // rows drawn now; the rest come in the next task
};

const displayName = (key) => shownName(nicknames.get(key), key);

// ---- settings kept in the browser ----------------------------------------

function storeFailed(what) {
  const note = $('store-note');
  note.textContent = `浏览器存储不可用，${what}只在本页打开期间有效。`;
  note.hidden = false;
}

const view = {
  nickname: (key) => nicknames.get(key),
  isNew: (key) => Boolean(state.changes.arrival?.devices.some((d) => d.key === key)),
  isFound: (key) => state.find?.step === 'found' && state.find.found === key,
  baud: (key) => bauds.get(key),
  isLastUsed: (key) => key === lastUsed.get(),
  facts: (device) => {
    const facts = deviceFacts(state.facts, device.nodes);
    if (facts.appeared === null) facts.appeared = state.seenAt.get(device.key) ?? null;
    return facts;
  },
  // Copying a device's node, or a command with it, makes it the one used last.
  async copy(text, button, key) {
    if (!(await copy(text, button)) || key === undefined || key === lastUsed.get()) return;
    if (!lastUsed.set(key)) storeFailed('上次使用的设备');
    rerender();
  },
  rename(key, name) {
    if (!nicknames.set(key, name)) storeFailed('设备名称');
    rerender();
  },
  setBaud(key, baud) {
    if (!bauds.set(key, baud)) storeFailed('波特率');
    boards.refreshCommands();
  },
};

const boards = new BoardRows($('boards'), view);
const builtins = new BuiltinRows($('builtins'));
const strip = new ArrivalStrip({ strip: $('latest'), when: $('arrival-when'), arrivalBox: $('arrival'),
  removalBox: $('removal') }, {
  copy: (text, button, key) => view.copy(text, button, key),
  displayName,
  // What the old name had that the new one lacks: a nickname, a baud rate.
  carryable(move) {
    const nickname = nicknames.get(move.to.key) ? '' : nicknames.get(move.from.key);
    const baud = bauds.own(move.to.key) === null ? bauds.own(move.from.key) : null;
    return nickname || baud ? { nickname, baud } : null;
  },
  carry(move) {
    const offer = this.carryable(move);
    if (offer?.nickname && !nicknames.set(move.to.key, offer.nickname)) storeFailed('设备名称');
    if (offer?.baud && !bauds.set(move.to.key, offer.baud)) storeFailed('波特率');
    boards.refreshCommands();
    rerender();
  },
});
const probe = new ProbeList({ list: $('probe'), errorBox: $('probe-error'), empty: $('probe-empty'),
  summary: $('probe-summary'), all: $('probe-all'), allLabel: $('probe-all-label') });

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

// Title, text, the health line and the note over the last list: a service
// that does not answer may only be paused, one that refuses is gone.
const OFFLINE_TEXT = {
  timeout: ['Varnel 服务没有响应。', '连接还在，服务却迟迟不回答，可能卡住或被暂停了；恢复后本页会自动更新。', '无响应',
    '服务没有响应，以下是它最后一次给出的结果。'],
  refused: ['无法连接到 Varnel 服务。', '请确认服务仍在运行；服务恢复后本页会自动更新。', '无法连接服务',
    '连接已断开，以下是断开前的最后结果。'],
};

function setReachable(reachable, reason = null) {
  const wasDown = state.reachable === false;
  if (state.reachable === reachable && state.downReason === reason) return;
  state.reachable = reachable;
  state.downReason = reachable ? null : reason;
  $('offline').hidden = reachable;
  document.body.classList.toggle('is-offline', !reachable);
  document.body.classList.toggle('is-stalled', state.downReason === 'timeout');
  if (!reachable) {
    const [title, text, health, stale] = OFFLINE_TEXT[reason] ?? OFFLINE_TEXT.refused;
    setText($('offline-title'), title);
    setText($('offline-text'), text);
    setText($('stale-note'), stale);
    state.healthAt = 0;
    state.probeFresh = false;
    showHealth(reason === 'timeout' ? 'warn' : 'down', health);
  } else if (wasDown) {
    clearDownResult($('action-result'));
    // The service is back: its stream may be too.
    stream.retrySoon();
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
  renderFind();
  renderLatest();
  renderLog();
  updateTitle();
}

function renderDevices() {
  const boardList = state.devices.filter((d) => d.builtin === null);
  const builtinList = state.devices.filter((d) => d.builtin !== null);
  const entries = groupSiblings(boardList);
  boards.update(entries.length > state.rowLimit ? entries.slice(0, state.rowLimit) : entries);
  if (state.rowLimit !== Infinity) {
    state.rowLimit = Infinity;
    if (entries.length > FIRST_ROWS) setTimeout(drawRemainingRows);
  }
  builtins.update(builtinList);
  show($('ports-error'), false);
  show($('boards'), boardList.length > 0);
  show($('boards-empty'), boardList.length === 0);
  show($('builtins-block'), builtinList.length > 0);
  setText($('builtins-count'), `（${builtinList.length} 个）`);
  setText($('ports-summary'), `${boardList.length} 个设备 · ${builtinList.length} 个系统端口`);
  show($('holders-note'), state.facts !== null && !state.facts.complete);
  renderLastUsed(boardList);
}

// The rows left out of the first list. "varnel:complete" (read by
// bench/page_bench.mjs) is when the whole list stands.
function drawRemainingRows() {
  rerender();
  performance.measure('varnel:complete', 'varnel:scan');
  document.body.classList.remove('is-loading');
}

// A name with "usb" in it is a USB device; the rest of the possible boards
// are mostly Bluetooth serial ports of paired devices.
const USB_NAME = /usb/i;

// When the board used last is gone and only Bluetooth-like ports are left,
// a tool that picks "the" serial port picks one of those.
function renderLastUsed(boardList) {
  const key = lastUsed.get();
  const warn = key !== '' && !state.current.has(key) && boardList.length > 0
    && boardList.every((d) => !USB_NAME.test(d.key));
  show($('used-warning'), warn);
  if (warn) {
    setText($('used-warning'), `上次使用的 ${displayName(key)} 不在了，剩下的 ${boardList.length} 个端口看起来是蓝牙设备，`
      + '不是 USB 开发板。有些工具会自动选中它们，上传或打开前请先确认端口。');
  }
}

function renderLatest() {
  if (strip.render(state.changes, state.current)) tickTimes();
}

// After the user changed something: the page drawn again from the state.
function rerender() {
  try {
    render();
  } catch (err) {
    showPageError(err);
  }
}

function tickTimes() {
  const now = Date.now();
  for (const node of document.querySelectorAll('.when[data-at]')) {
    setText(node, relativeTime(Number(node.dataset.at), now));
  }
  for (const node of document.querySelectorAll('.age[data-at]')) {
    setText(node, agoText(Number(node.dataset.at), now));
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
        el('span', { className: 'log-kind' }, e.kind === 'removal' ? '拔出' : '接入'),
        row.name,
        el('code', { className: 'port' }, e.open));
      return row;
    },
    update: (row, e) => setText(row.name, e.kind === 'move' ? moveText({ from: { key: e.from }, to: e }, displayName) : displayName(e.key)),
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
  state.probeFresh = false;
  probe.clear('设备扫描失败，待探测列表已清空；扫描恢复后会重新获取。');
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
  const factsReply = factsDue(state, Date.now()) ? await askFacts() : null;
  if (factsReply) state.facts = factsReply.kind === 'ok' ? parseFacts(factsReply.data) : null;
  await showScan(reply.data);
}

// A scan's data, from a poll or an event, brought onto the page.
async function showScan(data) {
  // What one update costs the page, from the data to the updated page, is
  // kept as the single user-timing entry "varnel:update" (bench/page_bench.mjs
  // reads it); the old one is dropped so the timeline does not grow.
  performance.clearMarks('varnel:scan');
  performance.clearMeasures('varnel:update');
  performance.clearMeasures('varnel:complete');
  performance.mark('varnel:scan');
  const { state: next, justFound } = afterScan(state, data?.serial_ports, Date.now());
  Object.assign(state, next);
  render();
  performance.measure('varnel:update', 'varnel:scan');
  if (justFound) showFound();
  if (!state.probeFresh) await quickDetect();
}

// Which processes hold each node, and when each appeared. A service without
// the endpoint, or one that refuses this page, answers 'fail': the page then
// shows no holders and asks again only now and then.
async function askFacts() {
  state.factsAt = Date.now();
  return call('/api/nodes');
}

// ---- probe candidates ----------------------------------------------------

async function quickDetect() {
  const reply = await call('/api/quick-detect');
  if (reply.kind === 'down') {
    setReachable(false, reply.reason);
    return;
  }
  state.probeFresh = true;
  probe.answer(reply);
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
  if (stream.listening()) return;
  if (stream.due()) {
    stream.open();
    return;
  }
  polling = true;
  try {
    await pollOnce();
    $('page-error').hidden = true;
  } catch (err) {
    showPageError(err);
  } finally {
    polling = false;
    // Shown once the list is: below it, they would be pushed down meanwhile.
    if (state.rowLimit === Infinity) document.body.classList.remove('is-loading');
  }
  if (again) {
    again = false;
    tick();
  } else if (document.visibilityState === 'visible' && !stream.listening()) {
    timer = setTimeout(tick, findActive(state.find) ? FIND_POLL_MS : POLL_MS);
  }
}

// ---- the stream of events --------------------------------------------------

// Every event carries the whole state: the data of /api/scan and the node
// facts of /api/nodes. While the stream is open the page polls nothing, not
// even the health: the stream's open, its error and its silence say whether
// the service is there.
const stream = new EventStream('/api/events', {
  open() {
    // The version, once per stream: the stream itself says nothing of it.
    state.healthAt = 0;
    runSafely(checkHealth);
  },
  state: (text) => runSafely(() => showEvent(text)),
  silent: () => setReachable(false, 'timeout'),
  answering: () => setReachable(true),
  // Refused, or broken: polling takes over at once, quietly.
  broken: tick,
});

async function runSafely(work) {
  try {
    await work();
    $('page-error').hidden = true;
  } catch (err) {
    showPageError(err);
  } finally {
    if (state.rowLimit === Infinity) document.body.classList.remove('is-loading');
  }
}

let eventQueue = Promise.resolve();

// One event; events are shown one after another, as polls are.
function showEvent(text) {
  eventQueue = eventQueue.then(async () => {
    const event = readEvent(text);
    if (!event) return;
    setReachable(true);
    state.facts = event.facts;
    if (event.error !== undefined) showScanError(event.error);
    else await showScan({ serial_ports: event.ports });
  }).catch(showPageError);
  return eventQueue;
}

document.addEventListener('visibilitychange', () => {
  updateTitle();
  if (document.visibilityState === 'visible') {
    if (!polling && timer === null) tick();
  } else {
    // Browsers allow six connections per host across all tabs: a hidden
    // page gives its stream back.
    stream.close();
    clearTimeout(timer);
    timer = null;
  }
});

// While the stream is open a refresh is one poll of its own; otherwise the
// next poll, now.
$('rescan').addEventListener('click', () => {
  if (stream.listening()) runSafely(pollOnce);
  else tick();
});

// ---- finding the user's board ----------------------------------------------

const FIND_STEPS = {
  unplug: ['请拔下开发板', () => '只拔下要找的那一块，其他设备不用动。'],
  replug: ['请重新插上', (find) => (find.gone.length > 1
    ? `同时有 ${find.gone.length} 个设备消失了，拔下的可能是 USB 集线器（扩展坞）。插回后会标出第一个重新出现的设备；要准确找出开发板，请只拔它本身再试。`
    : `已看到 ${displayName(find.gone[0])} 拔出，把它插回去（换个 USB 口也行）。`)],
  found: ['就是它', (find) => {
    const device = state.current?.get(find.found);
    const notes = [`${displayName(find.found)}：${device ? device.open : find.found}，已在列表中标出。`];
    if (find.renamedFrom) notes.push(`重新插上后名称变了：原来是 ${find.renamedFrom}，现在是 ${find.found}。`);
    if (find.several) notes.push('同时出现了不止一个设备，标出的是第一个。');
    return notes.join('');
  }],
  timeout: ['没有找到', () => '60 秒内没有看到设备拔下或插上，已停止寻找。'],
  nothing: ['没有可找的设备', () => '列表里还没有开发板：插上它，它会出现在列表里。'],
};

function renderFind() {
  const { find } = state;
  show($('find'), find !== null);
  $('find-start').setAttribute('aria-pressed', String(findActive(find)));
  if (!find) return;
  const [title, text] = FIND_STEPS[find.step];
  $('find').dataset.step = find.step;
  setText($('find-title'), title);
  setText($('find-text'), text(find));
  setText($('find-close'), findActive(find) ? '取消' : '关闭');
}

// The row of the board found: in view, and its copy button ready for Enter.
function showFound() {
  const row = boards.rowFor(state.find.found);
  if (!row) return;
  row.li.scrollIntoView({ block: 'center', behavior: 'smooth' });
  row.copy.focus({ preventScroll: true });
}

// The search gives up after a minute without a change, which on the stream
// brings no event: the page's own clock moves it on.
let findClock = null;
function watchFindClock() {
  clearTimeout(findClock);
  if (!findActive(state.find)) return;
  findClock = setTimeout(() => {
    if (findActive(state.find) && state.scanOk) {
      const keys = state.devices.filter((d) => d.builtin === null).map((d) => d.key);
      state.find = advanceFind(state.find, keys, Date.now());
      rerender();
    }
    watchFindClock();
  }, 1000);
}

function stopFind() {
  const wasActive = findActive(state.find);
  state.find = null;
  rerender();
  if (wasActive) $('find-start').focus();
}

$('find-start').addEventListener('click', () => {
  if (!state.scanOk) return;
  const keys = state.devices.filter((d) => d.builtin === null).map((d) => d.key);
  // With no board listed there is nothing to unplug.
  state.find = keys.length ? startFind(keys, Date.now()) : { step: 'nothing' };
  rerender();
  // On the stream every change comes at once; polls come every half second.
  if (!polling && !stream.listening()) tick();
  watchFindClock();
});
$('find-close').addEventListener('click', stopFind);
document.addEventListener('keydown', (event) => {
  if (event.key === 'Escape' && findActive(state.find) && !event.target.closest('details[open], form')) stopFind();
});

// Menus close when the user clicks elsewhere.
document.addEventListener('click', (event) => {
  for (const menu of document.querySelectorAll('details.command-menu[open]')) {
    if (!menu.contains(event.target)) menu.open = false;
  }
});

// ---- actions -------------------------------------------------------------

wireActions($('action-result'), (reason) => setReachable(false, reason));

// ---- start ---------------------------------------------------------------

if (/Linux/.test(navigator.userAgent) && !/Android|CrOS/.test(navigator.userAgent)) {
  $('linux-note').hidden = false;
  // On Linux it is the likeliest reason for an empty list: it comes first.
  const empty = $('boards-empty');
  empty.insertBefore($('linux-note'), empty.querySelector('.empty-title').nextSibling);
}

setInterval(() => {
  try {
    stream.check();
    tickTimes();
  } catch (err) {
    showPageError(err);
  }
}, 1000);

tick();
