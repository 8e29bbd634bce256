// Command lines that open a serial node in a terminal program. Node names
// come from /dev and may hold any character, so a path is quoted for a POSIX
// shell whenever it holds more than the characters a shell leaves alone.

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
];

/** The command line that opens `portName` at `baud` with terminal `id`. */
export function terminalCommand(id, portName, baud) {
  const terminal = TERMINALS.find((t) => t.id === id) ?? TERMINALS[0];
  return terminal.line(shellQuote(portName), baud);
}
