// The page's own settings in localStorage: nicknames for devices, the baud
// rate for copied commands (per device, and the last one chosen), and the
// device whose node was copied last. Storage can be missing (blocked by the
// browser), throw on every access, be full, or hold anything a user or an
// older page left there; none of that may break the page, so every access
// is guarded and every value read back is checked.

const NICKNAMES = 'varnel.nicknames';
const BAUD = 'varnel.baud';
const BAUDS = 'varnel.bauds';
const LAST_USED = 'varnel.lastUsed';
// Devices whose baud rate is kept; the ones set longest ago go first.
export const BAUDS_MAX = 100;
export const NICKNAME_MAX = 40;

/**
 * Wraps a Storage (or a function returning one, for a getter that throws).
 * get() gives null and set()/remove() give false when storage fails.
 */
export function safeStorage(source) {
  const storage = () => (typeof source === 'function' ? source() : source);
  return {
    get(key) {
      try {
        const value = storage().getItem(key);
        return typeof value === 'string' ? value : null;
      } catch {
        return null;
      }
    },
    set(key, value) {
      try {
        storage().setItem(key, value);
        return true;
      } catch {
        return false;
      }
    },
    remove(key) {
      try {
        storage().removeItem(key);
        return true;
      } catch {
        return false;
      }
    },
  };
}

/** A nickname as it will be kept: trimmed, one line, at most NICKNAME_MAX characters. */
export function cleanNickname(value) {
  if (typeof value !== 'string') return '';
  return [...value.replace(/\s+/g, ' ').trim()].slice(0, NICKNAME_MAX).join('');
}

/**
 * Nicknames by device name (the node name without cu./tty., shared by both
 * nodes and kept when the board is unplugged and plugged in again).
 * set() and remove() return false when the change could not be stored; the
 * page keeps it for this visit anyway.
 */
export function nicknameStore(storage) {
  const names = new Map();
  try {
    const saved = JSON.parse(storage.get(NICKNAMES) ?? '{}');
    if (saved && typeof saved === 'object' && !Array.isArray(saved)) {
      for (const [key, value] of Object.entries(saved)) {
        const name = cleanNickname(value);
        if (name) names.set(key, name);
      }
    }
  } catch {
    // Unreadable data is dropped, not repaired.
  }
  const save = () => storage.set(NICKNAMES, JSON.stringify(Object.fromEntries(names)));
  return {
    get: (key) => names.get(key) ?? '',
    set(key, value) {
      const name = cleanNickname(value);
      if (!name) return this.remove(key);
      names.set(key, name);
      return save();
    },
    remove(key) {
      names.delete(key);
      return save();
    },
  };
}

export const BAUD_RATES = [9600, 19200, 38400, 57600, 74880, 115200, 230400, 460800, 921600];
export const DEFAULT_BAUD = 115200;

/** The remembered baud rate, or the default when none (or a strange one) is kept. */
export function loadBaud(storage) {
  const value = Number(storage.get(BAUD));
  return BAUD_RATES.includes(value) ? value : DEFAULT_BAUD;
}

export function saveBaud(storage, baud) {
  return BAUD_RATES.includes(baud) ? storage.set(BAUD, String(baud)) : false;
}

/**
 * Baud rates by device name. A device without one of its own gets the last
 * rate chosen for any device. set() returns false when the change could not
 * be stored; the page keeps it for this visit anyway.
 */
export function baudStore(storage) {
  let last = loadBaud(storage);
  const bauds = new Map();
  try {
    const saved = JSON.parse(storage.get(BAUDS) ?? '{}');
    if (saved && typeof saved === 'object' && !Array.isArray(saved)) {
      for (const [key, value] of Object.entries(saved)) {
        if (BAUD_RATES.includes(value)) bauds.set(key, value);
      }
    }
  } catch {
    // Unreadable data is dropped, not repaired.
  }
  return {
    get: (key) => bauds.get(key) ?? last,
    /** The device's own rate, or null when it has none. */
    own: (key) => bauds.get(key) ?? null,
    set(key, baud) {
      if (!BAUD_RATES.includes(baud)) return false;
      last = baud;
      bauds.delete(key);
      bauds.set(key, baud);
      while (bauds.size > BAUDS_MAX) bauds.delete(bauds.keys().next().value);
      const kept = storage.set(BAUDS, JSON.stringify(Object.fromEntries(bauds)));
      return saveBaud(storage, baud) && kept;
    },
  };
}

/** The device whose node was copied last: get() gives '' for none. */
export function lastUsedStore(storage) {
  let key = storage.get(LAST_USED) ?? '';
  return {
    get: () => key,
    set(value) {
      key = String(value);
      return storage.set(LAST_USED, key);
    },
  };
}
