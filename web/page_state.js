// The page's state and its transitions, as pure functions: what a scan, an
// event, an answer or the clock make of it, and what the page says about it.
// The other modules fetch (source.js), keep time, and draw (page_view.js,
// find_flow.js, rows.js); everything decided from data is here, so that it
// runs (and is tested) in Node as well.

import { emptyChanges, recordChanges } from './changelog.js';
import { deviceFacts, holderName, parseFacts } from './facts.js';
import { advanceFind, findActive, startFind } from './find.js';
import { diffDevices, groupPorts } from './ports.js';

// Node facts cost the service a walk over every process, so a polling page
// asks for them at most this often, and much less often while the service
// does not give them (an older service, or a refusal).
export const FACTS_MS = 3000;
export const FACTS_RETRY_MS = 30000;

// A polling page asks every POLL_MS; while the user unplugs and replugs a
// board to find it, every FIND_POLL_MS, so that each step is answered at once.
export const POLL_MS = 2000;
export const FIND_POLL_MS = 500;
// While the service answers, a polling page asks for its health (and
// version) again this often.
export const HEALTH_MS = 10000;

/** The state before anything is known. */
export function initialState() {
  return {
    reachable: null, // null until the first answer or failure
    downReason: null, // 'timeout' or 'refused' while unreachable
    healthAt: 0, // when the service last gave its health
    current: null, // key -> device of the last successful scan; null before the first
    devices: [],
    changes: emptyChanges(),
    scanOk: false,
    nodeSet: '', // the node paths of the last scan, to tell when quick-detect is stale
    probeFresh: false, // the probe list answers to the current set of nodes
    facts: null, // the last node facts, or null when the service gives none
    // Nodes the facts name but the scan cannot (the kernel's own ports on
    // Linux: the scan lists cu. and tty. nodes only), as of the last facts.
    factsOnly: [],
    factsAt: -Infinity, // when they were last asked for
    seenAt: new Map(), // key -> when the page saw the device arrive
    find: null, // the search for the user's board (see find.js), or null
  };
}

/** Whether a polling page should ask for the node facts at `now`. */
export function factsDue(state, now) {
  return now - state.factsAt >= (state.facts ? FACTS_MS : FACTS_RETRY_MS);
}

/** Whether a poll at `now` asks for the health first: while the service is not known to answer, and every HEALTH_MS. */
export function healthDue(state, now) {
  return !state.reachable || now - state.healthAt >= HEALTH_MS;
}

/** How long a polling page waits for its next poll. */
export function pollDelay(state) {
  return findActive(state.find) ? FIND_POLL_MS : POLL_MS;
}

/**
 * The state after a scan whose serial ports are `ports` (the data's
 * serial_ports) at `now`, with the nodes only the facts name: the changes
 * recorded, arrivals dated, the search moved on, and the probe list stale
 * when the set of nodes changed. Returns { state, justFound }: justFound
 * when this scan ended a search.
 */
export function afterScan(state, ports, now) {
  const records = [...(Array.isArray(ports) ? ports : []), ...state.factsOnly.map((path) => ({ port_name: path }))];
  const devices = groupPorts(records, state.facts);
  let { changes, seenAt } = state;
  if (state.current !== null) {
    const { appeared, gone } = diffDevices(state.current, devices);
    changes = recordChanges(changes, { appeared, gone }, now);
    if (appeared.length || gone.length) {
      seenAt = new Map(seenAt);
      for (const d of appeared) seenAt.set(d.key, now);
      for (const d of gone) seenAt.delete(d.key);
    }
  }
  const wasActive = findActive(state.find);
  const find = advanceFind(state.find, devices.filter((d) => d.builtin === null).map((d) => d.key), now);
  // Quick-detect is asked again whenever the set of nodes changes, not only
  // the set of devices: a device can gain or lose one of its two nodes.
  const nodeSet = devices.map((d) => d.nodes.join('\n')).join('\n');
  const probeFresh = state.probeFresh && state.scanOk && nodeSet === state.nodeSet;
  return {
    state: {
      ...state,
      current: new Map(devices.map((d) => [d.key, d])),
      devices,
      changes,
      seenAt,
      find,
      nodeSet,
      probeFresh,
      scanOk: true,
    },
    justFound: wasActive && find.step === 'found',
  };
}

/** The state after a scan that failed: no list, and the probe list, which answered to the last good one, stale. */
export function afterScanError(state) {
  return { ...state, scanOk: false, probeFresh: false };
}

/**
 * The state after an update of the service's state at `now`, from a poll or
 * an event: `update` is { ports } (the serial_ports of a scan) or { error }
 * (a failed scan), with `facts` when they came with it (parsed, or null for
 * none) and `factsAt` when they were asked for. Returns { state, justFound }
 * as afterScan does.
 */
export function afterUpdate(state, update, now) {
  let next = state;
  if ('facts' in update) {
    // The facts and the scan are of one moment: what the one names and the
    // other does not, the scan cannot see.
    const scanned = new Set(Array.isArray(update.ports) ? update.ports.map((p) => p?.port_name) : []);
    const factsOnly = update.facts && 'ports' in update
      ? [...update.facts.byPath.keys()].filter((path) => !scanned.has(path)) : [];
    next = { ...next, facts: update.facts, factsOnly };
  }
  if ('factsAt' in update) next = { ...next, factsAt: update.factsAt };
  if ('error' in update) return { state: afterScanError(next), justFound: false };
  return afterScan(next, update.ports, now);
}

/** The state once the probe list answers to the current nodes. */
export function afterProbe(state) {
  return { ...state, probeFresh: true };
}

/**
 * What one event of the stream says, from its data text: { facts, ports }
 * for a state, { facts, error } for a failed scan, or null for text that is
 * no event of ours. facts is parsed (null when the service gives none).
 */
export function readEvent(text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  if (!data || typeof data !== 'object' || !('scan' in data)) return null;
  const facts = data.facts ? parseFacts(data.facts) : null;
  if (!data.scan || typeof data.scan !== 'object') {
    return { facts, error: typeof data.scan_error === 'string' && data.scan_error ? data.scan_error : '设备扫描失败' };
  }
  return { facts, ports: Array.isArray(data.scan.serial_ports) ? data.scan.serial_ports : [] };
}

// ---- finding the user's board -----------------------------------------------

/** The names of the devices that may be boards, in the list's order. */
export function boardKeys(state) {
  return state.devices.filter((d) => d.builtin === null).map((d) => d.key);
}

/**
 * The state when the user asks to find a board at `now`: the search begun,
 * or, with no board listed, a note that there is nothing to unplug. The same
 * state before the first good scan, which would give the search nothing to
 * compare.
 */
export function beginFind(state, now) {
  if (!state.scanOk) return state;
  const keys = boardKeys(state);
  return { ...state, find: keys.length ? startFind(keys, now) : { step: 'nothing' } };
}

/**
 * The state when the page's clock ticks at `now` during a search: on the
 * stream a minute without a change brings no event, so the clock gives up.
 */
export function findClock(state, now) {
  if (!findActive(state.find) || !state.scanOk) return state;
  const find = advanceFind(state.find, boardKeys(state), now);
  return find === state.find ? state : { ...state, find };
}

export function endFind(state) {
  return { ...state, find: null };
}

/** Whether the device `key` is the board the search found. */
export function isFound(state, key) {
  return state.find?.step === 'found' && state.find.found === key;
}

/** Whether the device `key` came with the latest arrival. */
export function isNew(state, key) {
  return Boolean(state.changes.arrival?.devices.some((d) => d.key === key));
}

/**
 * What the search's box says: { title, text, close } (the close button's
 * label). `name(key)` is how the page names a device.
 */
export function findMessage(find, current, name) {
  const close = findActive(find) ? '取消' : '关闭';
  switch (find.step) {
    case 'unplug':
      return { title: '请拔下开发板', text: '只拔下要找的那一块，其他设备不用动。', close };
    case 'replug':
      return {
        title: '请重新插上',
        text: find.gone.length > 1
          ? `同时有 ${find.gone.length} 个设备消失了，拔下的可能是 USB 集线器（扩展坞）。插回后会标出第一个重新出现的设备；要准确找出开发板，请只拔它本身再试。`
          : `已看到 ${name(find.gone[0])} 拔出，把它插回去（换个 USB 口也行）。`,
        close,
      };
    case 'found': {
      const device = current?.get(find.found);
      const notes = [`${name(find.found)}：${device ? device.open : find.found}，已在列表中标出。`];
      if (find.renamedFrom) notes.push(`重新插上后名称变了：原来是 ${find.renamedFrom}，现在是 ${find.found}。`);
      if (find.several) notes.push('同时出现了不止一个设备，标出的是第一个。');
      return { title: '就是它', text: notes.join(''), close };
    }
    case 'timeout':
      return { title: '没有找到', text: '60 秒内没有看到设备拔下或插上，已停止寻找。', close };
    default:
      return { title: '没有可找的设备', text: '列表里还没有开发板：插上它，它会出现在列表里。', close };
  }
}

// ---- what the page says about a device ---------------------------------------

/**
 * What the page knows of `device` beyond its name: when it appeared (the
 * service's word, else when the page saw it come, else null), the
 * processes holding any of its nodes, and whether holders may be missing
 * (only when the service says so: with no facts at all the page claims
 * nothing).
 */
export function factsOf(state, device) {
  const facts = deviceFacts(state.facts, device.nodes);
  return {
    appeared: facts.appeared ?? state.seenAt.get(device.key) ?? null,
    holders: facts.holders,
    complete: state.facts?.complete ?? true,
  };
}

/**
 * What the command menu says about who holds the port, beside the commands
 * that open it: { kind: 'held', text } when programs hold it (the commands
 * would fail), { kind: 'unseen', text } when none was seen but some could not
 * be looked at, or null when the service saw everything and nobody holds it.
 */
export function holdersNote({ holders, complete }) {
  if (holders.length) return { kind: 'held', text: `已被 ${holders.map(holderName).join('、')}占用` };
  if (!complete) {
    return { kind: 'unseen', text: '没看到占用它的程序。不过有些程序无法查看（例如其他用户的），端口打不开时，可能是它们占着。' };
  }
  return null;
}

/**
 * The warning when the board used last (`lastKey`, '' for none) is gone and
 * only Bluetooth ports (as the node facts say) are left, which a tool that
 * picks "the" serial port would pick: its text, or null.
 */
export function lastUsedWarning(state, lastKey, name) {
  const boards = boardKeys(state);
  if (lastKey === '' || !state.current || state.current.has(lastKey) || boards.length === 0) return null;
  if (state.devices.some((d) => d.builtin === null && !d.bluetooth)) return null;
  return `上次使用的 ${name(lastKey)} 不在了，剩下的 ${boards.length} 个端口看起来是蓝牙设备，`
    + '不是 USB 开发板。有些工具会自动选中它们，上传或打开前请先确认端口。';
}

// ---- whether the service answers -------------------------------------------

/**
 * The state once the service answered (`reachable`) or did not (`reason`
 * 'timeout' or 'refused'). Returns { state, changed, back }: changed when
 * the page has anything to redraw, back when it answers after it did not.
 * A service that does not answer gives its health (and version) again first.
 */
export function reached(state, reachable, reason = null) {
  const downReason = reachable ? null : reason;
  if (state.reachable === reachable && state.downReason === downReason) return { state, changed: false, back: false };
  const next = { ...state, reachable, downReason };
  if (!reachable) Object.assign(next, { healthAt: 0, probeFresh: false });
  return { state: next, changed: true, back: reachable && state.reachable === false };
}

/** The state after the service gave its health at `now`. */
export function afterHealth(state, now) {
  return { ...state, healthAt: now };
}

/** The health line for a health reply ('ok' or 'fail'): { kind: 'ok' or 'warn', text }. */
export function healthLine(reply) {
  if (reply.kind === 'fail') return { kind: 'warn', text: `服务异常：${reply.error}` };
  const data = reply.data || {};
  const status = data.status === 'ok' ? '服务运行中' : `服务状态：${String(data.status ?? '未知')}`;
  const version = typeof data.version === 'string' && data.version ? ` · 版本 ${data.version}` : '';
  return { kind: data.status === 'ok' ? 'ok' : 'warn', text: status + version };
}

// What the page says of a service that does not answer: one that takes
// requests without answering may only be paused, one that refuses is gone.
const DOWN_TEXT = {
  timeout: {
    title: 'Varnel 服务没有响应。',
    text: '连接还在，服务却迟迟不回答，可能卡住或被暂停了；恢复后本页会自动更新。',
    health: { kind: 'warn', text: '无响应' },
    stale: '服务没有响应，以下是它最后一次给出的结果。',
    tab: '（无响应）',
  },
  refused: {
    title: '无法连接到 Varnel 服务。',
    text: '请确认服务仍在运行；服务恢复后本页会自动更新。',
    health: { kind: 'down', text: '无法连接服务' },
    stale: '连接已断开，以下是断开前的最后结果。',
    tab: '（无法连接）',
  },
};

/** The banner's title and text, the health line, the note over the last list and the tab's prefix for a service down for `reason`. */
export function downText(reason) {
  return DOWN_TEXT[reason] ?? DOWN_TEXT.refused;
}

/**
 * The tab's title: `base` when all is well, marked when the service does not
 * answer, and naming the latest arrival while the tab is `hidden` (those of
 * its devices still present).
 */
export function pageTitle(state, { base, hidden, name }) {
  if (state.reachable === false) return `${downText(state.downReason).tab}${base}`;
  if (!hidden || !state.changes.arrival || !state.current) return base;
  const present = state.changes.arrival.devices.filter((d) => state.current.has(d.key));
  return present.length ? `（新）${present.map((d) => name(d.key)).join('、')} · Varnel` : base;
}

// A request the service took but has not answered in this long (its kernel
// accepts connections into the listen backlog even while the process is
// stopped, so the request hangs rather than fails) finds the service not
// answering. It answers every request at once, scans included, so a few
// seconds mean it is stuck.
export const ANSWER_MS = 5000;

// On the stream the service speaks only after a change, and otherwise sends a
// heartbeat every period_ms (this long until a heartbeat says otherwise). Two
// periods without either, and a little for a late timer, mean a service that
// has stopped running: its kernel keeps the connection open, so the stream
// itself never fails.
export const HEARTBEAT_MS = 15000;
export const SILENCE_SLACK_MS = 5000;
// The periods a page believes: a shorter one would call a busy service
// unresponsive, a longer one would leave a stopped one unnoticed.
const PERIOD_RANGE_MS = [1000, 300000];
// The page checks its stream about every second: a check this much later
// than the one before means the page itself was not running (the machine
// slept), and the service, on the same machine, could not speak either.
export const PAGE_PAUSE_MS = 5000;

/** How long a stream at `periodMs` may say nothing before the page calls the service unresponsive. */
export function silenceLimit(periodMs) {
  return 2 * periodMs + SILENCE_SLACK_MS;
}

/** The period a heartbeat's data text gives (period_ms), or null for none the page can use. */
export function readHeartbeat(text) {
  let data;
  try {
    data = JSON.parse(text);
  } catch {
    return null;
  }
  const period = data?.period_ms;
  return Number.isFinite(period) && period >= PERIOD_RANGE_MS[0] && period <= PERIOD_RANGE_MS[1] ? period : null;
}

/** The watch on a stream opened at `now`: heard from as it opens, at the assumed period. */
export function startWatch(now) {
  return { heardAt: now, checkedAt: now, periodMs: HEARTBEAT_MS, silent: false };
}

/**
 * The watch after an event or a heartbeat at `now` (a heartbeat gives its
 * period, or null). Returns { watch, recovered }: recovered when the service
 * had been called unresponsive, which it no longer is.
 */
export function heard(watch, now, periodMs = null) {
  return {
    watch: { ...watch, heardAt: now, periodMs: periodMs ?? watch.periodMs, silent: false },
    recovered: watch.silent,
  };
}

/**
 * The watch after the page's clock ticked at `now`. Returns { watch, fell }:
 * fell when the stream has now been silent too long, once per silence.
 * Time the page was not running does not count as the service's silence.
 */
export function tickWatch(watch, now) {
  const pause = now - watch.checkedAt > PAGE_PAUSE_MS ? now - watch.checkedAt : 0;
  const heardAt = watch.heardAt + pause;
  const fell = !watch.silent && now - heardAt > silenceLimit(watch.periodMs);
  return { watch: { ...watch, heardAt, checkedAt: now, silent: watch.silent || fell }, fell };
}
