// Whether a node's name can go into a configuration file, guessed from the
// name alone as the chip hint is: macOS builds the name either from the
// adapter's serial number (the same on any USB socket), or from the socket's
// location (it changes with the socket), or from a factory default shared by
// every adapter of a kind. Pure functions only.

import { FTDI_SERIAL_NAME } from './hints.js';

const STABLE = {
  kind: 'stable',
  label: '名称稳定',
  reason: '名称里是转接器的序列号，插在哪个 USB 口上都一样，可以写进配置文件。',
};
const SOCKET = {
  kind: 'socket',
  label: '随插口变化',
  reason: '名称由 USB 插口的位置得出，换一个插口或经过集线器时会变，不宜写进配置文件。',
};
const DEFAULT = {
  kind: 'default',
  label: '默认序列号，可能重复',
  reason: '0001 是转接器芯片出厂时的默认序列号，同型号的转接器都一样；插上第二个时名称会变，写进配置的名称可能指到另一块板。',
};

const RULES = [
  [/^usbserial-0001$/, DEFAULT],
  // An FTDI chip's factory serial, with the channel letter of a multi-port one.
  [FTDI_SERIAL_NAME, STABLE],
  // A native-USB board's serial number (usbmodem97B6DC141): long, and not
  // all digits, which a socket location is.
  [/^usbmodem(?=.*[A-Za-z])[0-9A-Za-z]{8,}$/, STABLE],
  [/^usbserial-[0-9]+$/, SOCKET],
  [/^usbmodem[0-9]+$/, SOCKET],
  // A short hex suffix is a location too (usbmodemfa131, older Macs).
  [/^usbmodem[0-9A-Fa-f]{1,7}$/, SOCKET],
  [/^wchusbserial[0-9]+$/, SOCKET],
];

/**
 * The guess for a device name (the node name without cu./tty.):
 * { kind: 'stable' | 'socket' | 'default', label, reason }, or null when the
 * name says nothing either way.
 */
export function nameTrust(key) {
  if (typeof key !== 'string') return null;
  for (const [pattern, trust] of RULES) {
    if (pattern.test(key)) return trust;
  }
  return null;
}

/** The guess in one sentence, saying that it is one and why. */
export function explainTrust(trust) {
  return `推测，并非检测结果：${trust.label}。${trust.reason}`;
}

/**
 * Devices that are one piece of hardware, to show under one row:
 * - 'interfaces': names equal but for the last digit (usbmodem14101 and
 *   usbmodem14103), the interfaces of one native-USB board;
 * - 'drivers': wchusbserialN beside usbserial-N, one CH34x adapter claimed
 *   by both WCH's driver and Apple's.
 * Takes devices with `key`s (in display order) and returns one entry per
 * row, in the same order: { device, members (the others, in order), kind
 * (null for a device alone) }.
 */
export function groupSiblings(devices) {
  const groupOf = new Map(); // key -> the group's id
  const byStem = new Map();
  for (const d of devices) {
    const m = /^(usbmodem.*[0-9A-Za-z])[0-9]$/.exec(d.key);
    if (!m) continue;
    const list = byStem.get(m[1]) ?? [];
    list.push(d);
    byStem.set(m[1], list);
  }
  for (const [stem, list] of byStem) {
    if (list.length > 1) for (const d of list) groupOf.set(d.key, { id: `i:${stem}`, kind: 'interfaces' });
  }
  const keys = new Set(devices.map((d) => d.key));
  for (const d of devices) {
    const m = /^wchusbserial([0-9]+)$/.exec(d.key);
    if (!m || !keys.has(`usbserial-${m[1]}`) || groupOf.has(d.key) || groupOf.has(`usbserial-${m[1]}`)) continue;
    const group = { id: `d:${m[1]}`, kind: 'drivers' };
    groupOf.set(d.key, group);
    groupOf.set(`usbserial-${m[1]}`, group);
  }
  const rows = [];
  const rowOf = new Map();
  for (const d of devices) {
    const group = groupOf.get(d.key);
    const row = group && rowOf.get(group.id);
    if (row) {
      row.members.push(d);
      continue;
    }
    const entry = { device: d, members: [], kind: group ? group.kind : null };
    if (group) rowOf.set(group.id, entry);
    rows.push(entry);
  }
  return rows;
}
