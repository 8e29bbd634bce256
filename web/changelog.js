// The record of what came and went while the page was open: the latest
// arrival and the latest removal (each the whole batch of one scan), and a
// short log of single events, newest first. Nothing here grows without
// bound: the log keeps the last LOG_LIMIT events.

export const LOG_LIMIT = 20;

/** An empty record. */
export function emptyChanges() {
  return { arrival: null, removal: null, log: [] };
}

/**
 * The record after one scan. `appeared` and `gone` are lists of
 * { key, open } (the node to open, as it was when last seen); `at` is the
 * time in milliseconds. The old record is not changed.
 */
export function recordChanges(record, { appeared = [], gone = [] }, at, limit = LOG_LIMIT) {
  if (appeared.length === 0 && gone.length === 0) return record;
  const event = (kind) => (d) => ({ kind, key: d.key, open: d.open, at });
  const fresh = [...appeared.map(event('arrival')), ...gone.map(event('removal'))];
  return {
    arrival: appeared.length ? { at, devices: appeared.map(({ key, open }) => ({ key, open })) } : record.arrival,
    removal: gone.length ? { at, devices: gone.map(({ key, open }) => ({ key, open })) } : record.removal,
    log: [...fresh, ...record.log].slice(0, limit),
  };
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
