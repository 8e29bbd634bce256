// Command lines that open a serial node in a terminal program or hand it to
// an embedded tool, and the platformio.ini line for a name that stays. Node
// names come from /dev and may hold any character, so a path is quoted for a
// POSIX shell whenever it holds more than the characters a shell leaves alone.

import { nameTrust } from './trust.js';

const PLAIN = /^[A-Za-z0-9_\/.,:+@%=-]+$/;

/** `value` as one POSIX shell word. */
export function shellQuote(value) {
  const s = String(value);
  if (PLAIN.test(s)) return s;
  return `'${s.replaceAll("'", "'\\''")}'`;
}

export const TERMINALS = [
  { id: 'screen', label: 'screen', line: (path, baud) => `screen ${path} ${baud}` },
  { id: 'picocom', label: 'picocom', line: (path, baud) => `picocom -b ${baud} ${path}` },
  { id: 'miniterm', label: 'pySerial miniterm', line: (path, baud) => `python3 -m serial.tools.miniterm ${path} ${baud}` },
  { id: 'tio', label: 'tio', line: (path, baud) => `tio -b ${baud} ${path}` },
  // MicroPython's REPL runs at a fixed rate over USB; mpremote takes none.
  { id: 'mpremote', label: 'mpremote', line: (path) => `mpremote connect ${path}` },
  // chip_id only reads: a safe first command that proves the port is right.
  { id: 'esptool', label: 'esptool.py', line: (path) => `esptool.py --port ${path} chip_id` },
  { id: 'pio', label: 'PlatformIO 串口监视器', line: (path, baud) => `pio device monitor -p ${path} -b ${baud}` },
];

// Script forms for a name that does not stay (it follows the USB socket, or
// repeats a factory default): varnelctl finds the port when the script runs,
// so nothing goes stale in a Makefile.
export const SCRIPTS = [
  { id: 'pio-upload', label: 'PlatformIO 上传（脚本）', line: () => 'pio run -t upload --upload-port "$(varnelctl wait --new)"' },
  { id: 'esptool-wait', label: 'esptool.py（脚本）', line: () => 'esptool.py --port "$(varnelctl wait --new)" flash_id' },
];

/**
 * The script forms the command menu offers for a device whose name promises
 * `stability` (the service's name_stability).
 */
export function scriptsFor(stability) {
  const kind = nameTrust(stability)?.kind;
  return kind === 'socket' || kind === 'default' ? SCRIPTS : [];
}

/** The command line that opens `portName` at `baud` with terminal (or script) `id`. */
export function terminalCommand(id, portName, baud) {
  const terminal = TERMINALS.find((t) => t.id === id) ?? SCRIPTS.find((t) => t.id === id) ?? TERMINALS[0];
  return terminal.line(shellQuote(portName), baud);
}

/**
 * The platformio.ini line that finds this board on any USB socket: its
 * stable path, the first of `stablePaths` (the links udev made, its serial
 * number's first) where there is one; else, for a name that carries the
 * adapter's serial number (`stability` 'stable'), a glob on the node `path`;
 * null for other names. The glob is narrow: the full serial, and only what
 * macOS may add after it (an FTDI channel letter; a native-USB board's
 * interface digit, which it replaces).
 */
export function platformioLine({ key, open: path, stability, stablePaths = [] }) {
  if (stablePaths.length) return `upload_port = ${stablePaths[0]}`;
  if (nameTrust(stability)?.kind !== 'stable') return null;
  const stem = /^usbmodem/.test(key) && /[0-9]$/.test(path) ? path.slice(0, -1) : path;
  return `upload_port = ${stem}*`;
}

/** What the command menu says about putting a name that promises `stability` into a configuration, or null. */
export function configNote(stability) {
  const kind = nameTrust(stability)?.kind;
  if (kind === 'socket') return '这个名称随 USB 插口变化：插到另一个口后名称会变，不宜写进配置文件。';
  if (kind === 'default') return '这个名称是出厂默认序列号，别的同型号转接器也可能叫这个名字，不宜写进配置文件。';
  return null;
}
