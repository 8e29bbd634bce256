// The fixture /dev directories the page is shown on: a Mac with four boards,
// a desk with thirty, and a machine with no serial node at all.

export const pair = (name) => [`cu.${name}`, `tty.${name}`];

// A Mac with four boards, the built-in nodes, and entries the service must
// not list.
export const BOARDS = ['SLAB_USBtoUART', 'usbmodem1101', 'usbserial-1420', 'wchusbserial14130'];
export const BUILTINS = ['Bluetooth-Incoming-Port', 'debug-console'];
export const NOT_SERIAL = ['console', ...Array.from({ length: 10 }, (_, i) => `ttys00${i}`), 'cu.some-directory/'];
export const MAC_DEV = [...BOARDS.flatMap(pair), ...BUILTINS.flatMap(pair), ...NOT_SERIAL];

// A desk with 30 boards.
// Native-USB names differ before their last digit, as two boards on two
// sockets do (the same name but the last digit is one board's interfaces).
export const MANY = Array.from({ length: 30 }, (_, i) => (i % 3 === 0 ? `usbmodem${1101 + i * 100}`
  : i % 3 === 1 ? `usbserial-${1420 + i}` : `wchusbserial${14130 + i}`));
export const MANY_DEV = [...MANY.flatMap(pair), ...BUILTINS.flatMap(pair), ...NOT_SERIAL];
