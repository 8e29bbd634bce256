// The record of what came and went while the page was open: the latest
// arrival and the latest removal (each the whole batch of one scan), the
// latest move, and a short log of single events, newest first. Nothing here
// grows without bound: the log keeps the last LOG_LIMIT events.
//
// A move is a board that went and came back, perhaps under a new name: a
// reset, an upload or a bootloader jump re-enumerates it, and another USB
// socket renames it. It shows as one device leaving and one arriving within
// MOVE_MS, in one scan or in two.

export const LOG_LIMIT = 20;
export const MOVE_MS = 5000;

/** An empty record. */
export function emptyChanges() {
  return { arrival: null, removal: null, move: null, log: [] };
}

// The device this single arrival replaces, if any: the one device gone in
// the same scan, or the latest removal when it was one device, recent, and
// not yet taken by an earlier move.
function movedFrom(record, appeared, gone, at) {
  if (appeared.length !== 1) return null;
  if (gone.length === 1) return { device: gone[0], at };
  const { removal, move } = record;
  if (gone.length !== 0 || !removal || removal.devices.length !== 1 || at - removal.at > MOVE_MS) return null;
  if (move && move.removedAt === removal.at) return null;
  return { device: removal.devices[0], at: removal.at };
}

/**
 * The record after one scan. `appeared` and `gone` are lists of
 * { key, open } (the node to open, as it was when last seen); `at` is the
 * time in milliseconds. The old record is not changed.
 */
export function recordChanges(record, { appeared = [], gone = [] }, at, limit = LOG_LIMIT) {
  if (appeared.length === 0 && gone.length === 0) return record;
  const from = movedFrom(record, appeared, gone, at);
  const move = from && {
    at,
    removedAt: from.at,
    from: { key: from.device.key, open: from.device.open },
    to: { key: appeared[0].key, open: appeared[0].open },
  };
  const event = (kind) => (d) => ({ kind, key: d.key, open: d.open, at });
  const fresh = [
    ...(move ? [{ ...event('move')(appeared[0]), from: move.from.key }] : appeared.map(event('arrival'))),
    ...gone.map(event('removal')),
  ];
  return {
    arrival: appeared.length ? { at, devices: appeared.map(({ key, open }) => ({ key, open })) } : record.arrival,
    removal: gone.length ? { at, devices: gone.map(({ key, open }) => ({ key, open })) } : record.removal,
    move: move ?? record.move,
    log: [...fresh, ...record.log].slice(0, limit),
  };
}

/**
 * A move as the page says it: "<old> 重新出现为 <new>", or "<old> 重新出现"
 * under the same name. The old one goes by `name(key)` (its nickname, if it
 * has one), the new one by its node name.
 */
export function moveText(move, name = (key) => key) {
  const from = name(move.from.key);
  return move.from.key === move.to.key ? `${from} 重新出现` : `${from} 重新出现为 ${move.to.key}`;
}

/** How long ago `then` was, as the page says it: "刚刚", "12 秒前", "3 分钟前". */
export function relativeTime(then, now) {
  const seconds = Math.floor(Math.max(0, now - then) / 1000);
  if (seconds < 1) return '刚刚';
  if (seconds < 60) return `${seconds} 秒前`;
  const minutes = Math.floor(seconds / 60);
  if (minutes < 60) return `${minutes} 分钟前`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} 小时前`;
  return `${Math.floor(hours / 24)} 天前`;
}

/** A clock time as HH:MM:SS in the browser's time zone. */
export function clockTime(at) {
  const d = new Date(at);
  return [d.getHours(), d.getMinutes(), d.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}
