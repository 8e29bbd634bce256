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

// More of a Linux desk than tests/fixtures/sysfs/boards.tree holds, in its
// line format: a USB serial adapter on root-hub port `port`, with its tty
// (ttyUSB`minor`) bound to `driver`, or with none bound (`minor` null).
export function usbAdapter({ port, vid, pid, manufacturer, product, serial, driver, minor }) {
  const dir = `/sys/devices/pci0000:00/0000:00:14.0/usb1/1-${port}`;
  const intf = `1-${port}:1.0`;
  const lines = [
    `at ${dir.slice(1)}`,
    `file ./idVendor ${vid}`, `file ./idProduct ${pid}`, 'file ./bDeviceClass 00',
    `file ./manufacturer ${manufacturer}`, `file ./product ${product}`, `file ./serial ${serial}`,
    `file ./uevent MAJOR=189\\nMINOR=${port}\\nDEVNAME=bus/usb/001/0${10 + port}\\nDEVTYPE=usb_device\\nDRIVER=usb`,
    'link ./subsystem /sys/bus/usb', 'link ./driver /sys/bus/usb/drivers/usb',
    `file ./${intf}/bInterfaceNumber 00`, `file ./${intf}/bInterfaceClass ff`, `link ./${intf}/subsystem /sys/bus/usb`,
    `link sys/bus/usb/devices/1-${port} ${dir}`, `link sys/bus/usb/devices/${intf} ${dir}/${intf}`,
  ];
  if (minor === null) return lines;
  const tty = `ttyUSB${minor}`;
  const at = `${dir}/${intf}/${tty}`;
  return [...lines,
    `link ./${intf}/driver /sys/bus/usb/drivers/${driver}`,
    `link ./${intf}/${tty}/subsystem /sys/bus/usb-serial`,
    `link ./${intf}/${tty}/driver /sys/bus/usb-serial/drivers/${driver}`,
    `file ./${intf}/${tty}/port_number 0`,
    `file ./${intf}/${tty}/tty/${tty}/dev 188:${minor}`,
    `file ./${intf}/${tty}/tty/${tty}/uevent MAJOR=188\\nMINOR=${minor}\\nDEVNAME=${tty}`,
    `link ./${intf}/${tty}/tty/${tty}/device ${at}`,
    `link ./${intf}/${tty}/tty/${tty}/subsystem /sys/class/tty`,
    `link sys/bus/usb-serial/devices/${tty} ${at}`,
    `link sys/class/tty/${tty} ${at}/tty/${tty}`,
    `link sys/dev/char/188:${minor} ${at}/tty/${tty}`,
    `node dev/${tty}`,
    `link dev/serial/by-id/usb-${manufacturer}_${product.replaceAll(' ', '_')}_${serial}-if00-port0 /dev/${tty}`,
    `link dev/serial/by-path/pci-0000:00:14.0-usb-0:${port}:1.0-port0 /dev/${tty}`,
  ];
}

// The desk of boards.tree, with a second FT232R (the same model as the
// first, another serial number) and a CP2102 whose driver is missing.
export const LINUX_MORE = [
  ...usbAdapter({ port: 9, vid: '0403', pid: '6001', manufacturer: 'FTDI', product: 'FT232R USB UART',
    serial: 'A9K2QX7M', driver: 'ftdi_sio', minor: 5 }),
  ...usbAdapter({ port: 10, vid: '10c4', pid: 'ea60', manufacturer: 'Silicon Labs',
    product: 'CP2102N USB to UART Bridge Controller', serial: '8a1c2f0e', driver: 'cp210x', minor: null }),
];
