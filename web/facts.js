// What the service knows about each node beyond its name (GET /api/nodes,
// and every event's facts): when it appeared, which processes hold it open,
// the USB device behind it and the table's name for that device, the board
// it belongs to, whether it is one of the computer's own ports, and the USB
// devices that have no node. The service decides all of this; the page only
// reads it. Pure functions only, so they run in node as well as in the page.
// The endpoint refuses pages not served from this machine, and an older
// service has none: every reading is checked, and a missing or strange one
// means "unknown".

const BUILTINS = new Set(['bluetooth_incoming', 'bluetooth_modem', 'debug_console', 'wireless_debug',
  'apple_internal', 'wireless_accessory']);
const STABILITIES = new Set(['stable', 'socket', 'default']);
const KINDS = new Set(['chip', 'board', 'probe']);
const MODES = new Set(['serial', 'bootloader_with_port', 'bootloader_without_port', 'no_serial_port']);
const REASONS = new Set(['bootloader', 'no_driver']);

function text(value) {
  return typeof value === 'string' && value !== '' ? value : null;
}

function usbId(value) {
  return Number.isInteger(value) && value >= 0 && value <= 0xffff ? value : null;
}

/** The table's row as the service gives it, or null. */
function readIdentity(value) {
  if (!value || typeof value !== 'object' || !text(value.name)) return null;
  return {
    name: value.name,
    kind: KINDS.has(value.kind) ? value.kind : null,
    mode: MODES.has(value.mode) ? value.mode : null,
  };
}

/** The USB device behind a node (or a portless one), or null when there is none or its ids are not numbers. */
function readUsb(value) {
  if (!value || typeof value !== 'object') return null;
  const vid = usbId(value.vid);
  const pid = usbId(value.pid);
  if (vid === null || pid === null) return null;
  return {
    vid,
    pid,
    serial: text(value.serial),
    manufacturer: text(value.manufacturer),
    product: text(value.product),
    interface: Number.isInteger(value.interface) ? value.interface : null,
    location: text(value.location),
    driver: text(value.driver),
  };
}

function readNode(node) {
  const appeared = Number.isFinite(node.appeared_ms) && node.appeared_ms > 0 ? node.appeared_ms : null;
  const holders = [];
  for (const h of Array.isArray(node.holders) ? node.holders : []) {
    if (!h || !Number.isInteger(h.pid) || h.pid <= 0) continue;
    holders.push({ pid: h.pid, command: typeof h.command === 'string' && h.command !== '' ? h.command : '?' });
  }
  const usb = readUsb(node.usb);
  return {
    appeared,
    holders,
    usb,
    // Without its device, the table's row has nothing to be the row of.
    identity: usb ? readIdentity(node.identity) : null,
    stablePaths: Array.isArray(node.stable_paths) ? node.stable_paths.filter((p) => text(p) !== null) : [],
    board: text(node.board),
    builtin: BUILTINS.has(node.builtin) ? node.builtin : null,
    bluetooth: node.bluetooth === true,
    stability: STABILITIES.has(node.name_stability) ? node.name_stability : null,
  };
}

/**
 * The reply's data as { byPath: Map(path -> node), complete, portless }, or
 * null when it is not a list of nodes. A node is { appeared (ms since the
 * epoch, or null), holders ([{ pid, command }]), usb (null, or { vid, pid,
 * serial, manufacturer, product, interface, location, driver }), identity
 * (null, or { name, kind, mode }), stablePaths, board (null when not given),
 * builtin (its code, or null), bluetooth, stability ('stable', 'socket',
 * 'default' or null) }. `portless` lists the USB devices without a node:
 * { usb, identity, reason: 'bootloader' | 'no_driver' }.
 */
export function parseFacts(data) {
  if (!data || typeof data !== 'object' || !Array.isArray(data.nodes)) return null;
  const byPath = new Map();
  for (const node of data.nodes) {
    if (!node || typeof node.path !== 'string') continue;
    byPath.set(node.path, readNode(node));
  }
  const portless = [];
  for (const device of Array.isArray(data.usb_without_port) ? data.usb_without_port : []) {
    const usb = device && readUsb(device);
    if (!usb || !REASONS.has(device.reason)) continue;
    portless.push({ usb, identity: readIdentity(device.identity), reason: device.reason });
  }
  return { byPath, complete: data.holders_complete !== false, portless };
}

/**
 * The facts of a device made of `nodes` (paths): the earliest appearance of
 * any of them, and every process holding any of them, once each by pid, in
 * pid order.
 */
export function deviceFacts(facts, nodes) {
  let appeared = null;
  const holders = new Map();
  if (facts) {
    for (const path of nodes) {
      const f = facts.byPath.get(path);
      if (!f) continue;
      if (f.appeared !== null && (appeared === null || f.appeared < appeared)) appeared = f.appeared;
      for (const h of f.holders) if (!holders.has(h.pid)) holders.set(h.pid, h);
    }
  }
  return { appeared, holders: [...holders.values()].sort((a, b) => a.pid - b.pid) };
}

/** One holder as the page names it: "screen（pid 4312）". */
export function holderName(holder) {
  return `${holder.command}（pid ${holder.pid}）`;
}

/** What a row says about its holders: null for none, one line for one, a warning for several. */
export function holdersText(holders) {
  if (holders.length === 0) return null;
  if (holders.length === 1) return `占用：${holderName(holders[0])}`;
  return '多个程序同时打开，数据会被分走';
}

/** The command that ends a holder, for the user to run (or not). */
export function killCommand(holder) {
  return `kill ${holder.pid}`;
}
