// Turns the service's serial-port records into what the page shows: one
// device per physical port (macOS gives each one a cu. and a tty. node), the
// node to open, what the node facts say of it (built-in ports, which are
// never boards, set apart), and the change between two scans. Pure functions
// only, so they run in node as well as in the page.

const DEV_PREFIX = '/dev/';
const NODE_PREFIXES = ['cu.', 'tty.'];

// Why each of the computer's own ports is never a board, by the code the
// service gives it (its node facts' "builtin").
const BUILTIN_TEXTS = {
  bluetooth_incoming: '系统自带的蓝牙接入端口，不是开发板',
  bluetooth_modem: '旧版 macOS 自带的蓝牙调制解调器端口，不是开发板',
  debug_console: '系统自带的调试控制台，不是开发板',
  wireless_debug: '无线网卡的调试接口，系统自带，不是开发板',
  apple_internal: 'Apple 芯片的内部调试通道，系统自带，不是开发板',
  wireless_accessory: '已配对蓝牙配件（耳机、手机等）的无线通道，不是开发板',
};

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

/** Why a port with the service's built-in code `code` is never a board, or null for none. */
export function builtinText(code) {
  if (!code) return null;
  return Object.hasOwn(BUILTIN_TEXTS, code) ? BUILTIN_TEXTS[code] : '系统自带的端口，不是开发板';
}

/** A USB identifier as four lower-case hex digits, as lsusb writes it. */
export function hex4(id) {
  const n = Number.isInteger(id) && id >= 0 && id <= 0xffff ? id : 0;
  return n.toString(16).padStart(4, '0');
}

function text(value) {
  return typeof value === 'string' ? value : '';
}

function usbId(value) {
  return Number.isInteger(value) && value > 0 && value <= 0xffff ? value : 0;
}

function byteOrder(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The node to open first. On macOS a cu. ("calling unit") node opens at
 * once, while opening its tty. twin waits for the carrier-detect line, which
 * a USB board never raises; so the cu. node, and the tty. node only when it
 * has no cu. twin.
 */
export function nodeToOpen(portNames) {
  return portNames.find((p) => nodeName(p).startsWith('cu.'))
    ?? portNames.find((p) => nodeName(p).startsWith('tty.'))
    ?? portNames[0]
    ?? '';
}

/**
 * What a device's scan records say beyond its node names: USB identifiers,
 * serial number, maker and a description that is more than a node's own
 * name. The service's scan fills none of these today; a row shows them only
 * where the node facts say nothing of its USB device.
 */
function extraDetails(records, key) {
  const paths = new Set(records.map((r) => r.port_name));
  const names = new Set([key, ...[...paths].map(nodeName)]);
  const says = (value) => value !== '' && !paths.has(value) && !names.has(value);
  const details = [];
  const add = (label, value, mono = false) => {
    if (!details.some((d) => d.label === label)) details.push({ label, value, mono });
  };
  for (const r of records) {
    const vid = usbId(r.vid);
    const pid = usbId(r.pid);
    if (vid || pid) add('VID:PID', `${hex4(vid)}:${hex4(pid)}`, true);
  }
  for (const r of records) if (says(text(r.serial_number))) add('序列号', text(r.serial_number), true);
  for (const r of records) if (says(text(r.manufacturer))) add('制造商', text(r.manufacturer));
  for (const r of records) if (says(text(r.description))) add('描述', text(r.description));
  return details;
}

/**
 * What the node facts say of a device made of `nodes` (its node to open
 * first, whose facts win): the USB device behind it and the table's row for
 * it, the stable paths, its board, its built-in code, whether it is a
 * Bluetooth port and what its name promises. All unknown (null, false or
 * empty) where the facts do not name any of its nodes.
 */
function nodeFacts(facts, nodes) {
  const known = nodes.map((n) => facts?.byPath.get(n)).filter(Boolean);
  const first = (pick) => known.map(pick).find((v) => v !== null && v !== undefined) ?? null;
  return {
    known: known.length > 0,
    usb: first((f) => f.usb),
    identity: first((f) => f.identity),
    stablePaths: [...new Set(known.flatMap((f) => f.stablePaths))],
    board: first((f) => f.board),
    builtinCode: first((f) => f.builtin),
    bluetooth: known.some((f) => f.bluetooth),
    stability: first((f) => f.stability),
  };
}

/**
 * Groups serial-port records (the scan's, and { port_name } for nodes only
 * the facts name) into devices: { key, nodes (paths in the given order),
 * open (the node to open), twins (the other nodes), builtin (why it is never
 * a board, or null), details (from the scan's records), and what the node
 * facts say (see nodeFacts; `board` is the device's own key where they name
 * none) }. Boards come first, each part sorted by key.
 */
export function groupPorts(ports, facts = null) {
  const byKey = new Map();
  for (const port of Array.isArray(ports) ? ports : []) {
    if (!port || typeof port.port_name !== 'string') continue;
    const key = deviceKey(port.port_name);
    let records = byKey.get(key);
    if (!records) {
      records = [];
      byKey.set(key, records);
    }
    if (!records.some((r) => r.port_name === port.port_name)) records.push(port);
  }
  const devices = [];
  for (const [key, records] of byKey) {
    const nodes = records.map((r) => r.port_name);
    const open = nodeToOpen(nodes);
    const said = nodeFacts(facts, [open, ...nodes.filter((n) => n !== open)]);
    devices.push({
      key,
      nodes,
      open,
      twins: nodes.filter((n) => n !== open),
      ...said,
      board: said.board ?? `key:${key}`,
      builtin: builtinText(said.builtinCode),
      details: extraDetails(records, key),
    });
  }
  devices.sort((a, b) => (a.builtin === null) !== (b.builtin === null)
    ? (a.builtin === null ? -1 : 1)
    : byteOrder(a.key, b.key));
  return devices;
}

/**
 * What changed between two scans, by device key (a device counts as present
 * while any of its nodes is). `previous` maps key to device.
 */
export function diffDevices(previous, devices) {
  const current = new Map(devices.map((d) => [d.key, d]));
  return {
    appeared: devices.filter((d) => !previous.has(d.key)),
    gone: [...previous.values()].filter((d) => !current.has(d.key)),
    current,
  };
}

const CLASS_NAMES = { serial: '串口' };

/**
 * The quick-detect entries that ask for probing, one line per device named
 * (an entry per node gives a cu. and a tty. entry for one board): its key,
 * the ports named, the node to open among them, whether it is built in (as
 * `isBuiltin(path)`, the node facts, says), and how many entries named it.
 */
export function probeEntries(data, isBuiltin = () => false) {
  const devices = data && Array.isArray(data.devices) ? data.devices : [];
  const byKey = new Map();
  for (const d of devices) {
    if (!d || d.needs_probe !== true) continue;
    const portName = text(d.port_name);
    const key = portName ? deviceKey(portName) : '';
    let line = byKey.get(key);
    if (!line) {
      const deviceClass = text(d.device_class);
      const vid = usbId(d.vid);
      const pid = usbId(d.pid);
      line = {
        key,
        ports: [],
        open: '',
        builtin: portName !== '' && isBuiltin(portName),
        className: CLASS_NAMES[deviceClass] ?? (deviceClass || '未知'),
        usbId: vid || pid ? `${hex4(vid)}:${hex4(pid)}` : '',
        count: 0,
      };
      byKey.set(key, line);
    }
    line.count += 1;
    if (portName && !line.ports.includes(portName)) line.ports.push(portName);
  }
  for (const line of byKey.values()) line.open = nodeToOpen(line.ports);
  return [...byKey.values()];
}
