// Turns the service's serial-port records into what the page shows: one
// device per physical port (macOS gives each one a cu. and a tty. node),
// built-in ports that are never boards set apart, and the change between two
// scans. Pure functions only, so they run in node as well as in the page.

const DEV_PREFIX = '/dev/';
const NODE_PREFIXES = ['cu.', 'tty.'];

// Ports that belong to the computer itself. Matched against the device name,
// the part after the cu./tty. prefix.
const BUILTIN_RULES = [
  { pattern: /^Bluetooth-Incoming-Port$/i, reason: '系统自带的蓝牙接入端口，不是开发板' },
  { pattern: /^Bluetooth-Modem$/i, reason: '旧版 macOS 自带的蓝牙调制解调器端口，不是开发板' },
  { pattern: /^debug-console$/i, reason: '系统自带的调试控制台，不是开发板' },
  { pattern: /^wlan-debug$/i, reason: '无线网卡的调试接口，系统自带，不是开发板' },
  { pattern: /^(MALS|SOC)$/i, reason: 'Apple 芯片的内部调试通道，系统自带，不是开发板' },
  { pattern: /-WirelessiAP$/i, reason: '已配对蓝牙配件（耳机、手机等）的无线通道，不是开发板' },
];

/** The node's name without a leading "/dev/". */
export function nodeName(portName) {
  return portName.startsWith(DEV_PREFIX) ? portName.slice(DEV_PREFIX.length) : portName;
}

/** The name shared by a device's cu. and tty. nodes. */
export function deviceKey(portName) {
  const name = nodeName(portName);
  for (const prefix of NODE_PREFIXES) {
    if (name.startsWith(prefix)) return name.slice(prefix.length);
  }
  return name;
}

/** Why a device is never a board, or null when it may be one. */
export function builtinReason(key) {
  for (const rule of BUILTIN_RULES) {
    if (rule.pattern.test(key)) return rule.reason;
  }
  return null;
}

/** A USB identifier as four lower-case hex digits, as lsusb writes it. */
export function hex4(id) {
  const n = Number.isInteger(id) && id >= 0 && id <= 0xffff ? id : 0;
  return n.toString(16).padStart(4, '0');
}

export function formatVidPid(vid, pid) {
  return `${hex4(vid)}:${hex4(pid)}`;
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

function byteOrder(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * Groups serial-port records into devices. Each device has its key, its
 * nodes in the order the service listed them, the details of its first USB
 * node (or first node), and the reason it is built-in (null for a possible
 * board). Boards come first, each part sorted by key.
 */
export function groupPorts(ports) {
  const byKey = new Map();
  for (const port of Array.isArray(ports) ? ports : []) {
    if (!port || typeof port.port_name !== 'string') continue;
    const key = deviceKey(port.port_name);
    let device = byKey.get(key);
    if (!device) {
      device = { key, nodes: [], builtin: builtinReason(key) };
      byKey.set(key, device);
    }
    device.nodes.push({ portName: port.port_name, description: text(port.description) });
    const detailsFrom = device.source;
    if (!detailsFrom || (!detailsFrom.is_usb && port.is_usb === true)) device.source = port;
  }
  const devices = [...byKey.values()].map(({ source, ...device }) => ({
    ...device,
    isUsb: source.is_usb === true,
    vid: source.vid,
    pid: source.pid,
    serialNumber: text(source.serial_number),
    manufacturer: text(source.manufacturer),
  }));
  devices.sort((a, b) => (a.builtin === null) !== (b.builtin === null)
    ? (a.builtin === null ? -1 : 1)
    : byteOrder(a.key, b.key));
  return devices;
}

/**
 * What changed between two scans, by device key (a device counts as present
 * while any of its nodes is).
 */
export function diffDevices(previousKeys, devices) {
  const current = new Set(devices.map((d) => d.key));
  return {
    appeared: [...current].filter((k) => !previousKeys.has(k)),
    gone: [...previousKeys].filter((k) => !current.has(k)),
    keys: current,
  };
}

/** The quick-detect entries that ask for probing. */
export function probeEntries(data) {
  const devices = data && Array.isArray(data.devices) ? data.devices : [];
  return devices.filter((d) => d && d.needs_probe === true).map((d) => ({
    portName: text(d.port_name),
    deviceClass: text(d.device_class),
    vid: d.vid,
    pid: d.pid,
  }));
}
