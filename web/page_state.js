// The page's state and its transitions, as pure functions: what a scan, an
// event or the clock make of it. web/app.js does the fetching, the timers,
// the visibility and the drawing; everything it decides from data is here,
// so that it runs (and is tested) in Node as well.

import { emptyChanges, recordChanges } from './changelog.js';
import { parseFacts } from './facts.js';
import { advanceFind, findActive } from './find.js';
import { diffDevices, groupPorts } from './ports.js';

// Node facts cost the service a walk over every process, so a polling page
// asks for them at most this often, and much less often while the service
// does not give them (an older service, or a refusal).
export const FACTS_MS = 3000;
export const FACTS_RETRY_MS = 30000;

/** The state before anything is known. */
export function initialState() {
  return {
    current: null, // key -> device of the last successful scan; null before the first
    devices: [],
    changes: emptyChanges(),
    scanOk: false,
    nodeSet: '', // the node paths of the last scan, to tell when quick-detect is stale
    probeFresh: false, // the probe list answers to the current set of nodes
    facts: null, // the last node facts, or null when the service gives none
    factsAt: -Infinity, // when they were last asked for
    seenAt: new Map(), // key -> when the page saw the device arrive
    find: null, // the search for the user's board (see find.js), or null
  };
}

/** Whether a polling page should ask for the node facts at `now`. */
export function factsDue(state, now) {
  return now - state.factsAt >= (state.facts ? FACTS_MS : FACTS_RETRY_MS);
}

/**
 * The state after a scan whose serial ports are `ports` (the data's
 * serial_ports) at `now`: the changes recorded, arrivals dated, the search
 * moved on, and the probe list stale when the set of nodes changed. Returns
 * { state, justFound }: justFound when this scan ended a search.
 */
export function afterScan(state, ports, now) {
  const devices = groupPorts(Array.isArray(ports) ? ports : []);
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

// ---- whether the service answers -------------------------------------------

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
