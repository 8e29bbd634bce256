// What a node's name promises, as the service tells it (the node facts'
// name_stability): macOS builds a name either from the adapter's serial
// number (the same on any USB socket), or from the socket's location (it
// changes with the socket), or from a factory default shared by every
// adapter of a kind. And which devices are one board, by the board the
// service names for each. Pure functions only.

const TRUST = {
  stable: {
    kind: 'stable',
    label: '名称稳定',
    reason: '名称里是转接器的序列号，插在哪个 USB 口上都一样，可以写进配置文件。',
  },
  socket: {
    kind: 'socket',
    label: '随插口变化',
    reason: '名称由 USB 插口的位置得出，换一个插口或经过集线器时会变，不宜写进配置文件。',
  },
  default: {
    kind: 'default',
    label: '默认序列号，可能重复',
    reason: '0001 是转接器芯片出厂时的默认序列号，同型号的转接器都一样；插上第二个时名称会变，写进配置的名称可能指到另一块板。',
  },
};

/**
 * What the service's name_stability (`stability`: 'stable', 'socket',
 * 'default' or null) says: { kind, label, reason }, or null when the name
 * promises nothing either way.
 */
export function nameTrust(stability) {
  return Object.hasOwn(TRUST, stability) ? TRUST[stability] : null;
}

/**
 * The badge's explanation: said to be a guess when nothing is known of the
 * USB device behind the name (`guessed`), as the name is then all there is.
 */
export function explainTrust(trust, guessed = true) {
  return guessed ? `推测，并非检测结果：${trust.label}。${trust.reason}` : `${trust.label}：${trust.reason}`;
}

/**
 * Devices that are one piece of hardware, to show under one row: those the
 * service gives the same board. Takes devices with `board`s (in display
 * order) and returns one entry per row, in the same order: { device,
 * members (the others, in order), kind } where kind is null for a device
 * alone, and otherwise
 * - 'drivers': one USB interface with two nodes, one adapter claimed by two
 *   drivers (WCH's and Apple's, for a CH34x);
 * - 'interfaces': one USB device's several serial interfaces;
 * - 'guessed': a board guessed from the names, nothing known of its device.
 */
export function groupBoards(devices) {
  const rows = [];
  const rowOf = new Map();
  for (const d of devices) {
    const row = rowOf.get(d.board);
    if (row) {
      row.members.push(d);
      continue;
    }
    const entry = { device: d, members: [], kind: null };
    rowOf.set(d.board, entry);
    rows.push(entry);
  }
  for (const row of rows) {
    if (row.members.length === 0) continue;
    const all = [row.device, ...row.members];
    if (all.some((d) => d.usb === null)) row.kind = 'guessed';
    else {
      const interfaces = all.map((d) => d.usb.interface);
      row.kind = interfaces.every((i) => i !== null) && new Set(interfaces).size < interfaces.length
        ? 'drivers' : 'interfaces';
    }
  }
  return rows;
}
