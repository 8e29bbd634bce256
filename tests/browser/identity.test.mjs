// What the page says of the hardware behind a port, and of a USB device
// without one (web/identity.js), from node facts as the service sends them.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseFacts } from '../../web/facts.js';
import { hardwareLines, identityText, portlessLines, systemOf, usbIdText } from '../../web/identity.js';

// A node's facts, read as the page reads the service's.
const fact = (usb, identity = null, stablePaths = []) => parseFacts({ nodes: [{ path: '/dev/x', usb, identity,
  stable_paths: stablePaths }] }).byPath.get('/dev/x');
const FT232R = { vid: 0x0403, pid: 0x6001, serial: 'A50285BI', manufacturer: 'FTDI', product: 'FT232R USB UART',
  interface: 0, location: '1-1', driver: 'ftdi_sio' };
const CHIP = { name: 'FTDI FT232R', kind: 'chip', mode: 'serial' };

test('the table\'s names: a chip says the board is unknown, a probe and a bootloader say what they are', () => {
  const cases = [
    [CHIP, 'FTDI FT232R 转串口芯片，开发板型号未知'],
    [{ name: 'Raspberry Pi RP2 running MicroPython', kind: 'board', mode: 'serial' }, 'Raspberry Pi RP2 running MicroPython'],
    [{ name: 'ST-LINK/V2.1 (Nucleo, Discovery)', kind: 'probe', mode: 'serial' }, 'ST-LINK/V2.1 (Nucleo, Discovery)，调试器的虚拟串口'],
    [{ name: 'Arduino Leonardo bootloader', kind: 'board', mode: 'bootloader_with_port' }, 'Arduino Leonardo bootloader，引导程序模式'],
  ];
  for (const [identity, want] of cases) assert.equal(identityText(identity), want, identity.name);
  assert.deepEqual([usbIdText({ vid: 0x0403, pid: 0x6001 }), usbIdText({ vid: 0x2e8a, pid: 0x000a })],
    ['0403:6001', '2e8a:000a']);
});

test('a row names the device by its own product string, else the table\'s row, with maker, ids, serial and stable paths', () => {
  const full = hardwareLines(fact(FT232R, CHIP, ['/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0',
    '/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0']));
  assert.equal(full.headline, '产品：FT232R USB UART');
  assert.deepEqual(full.details.map((d) => [d.label, d.value, d.copy]), [
    ['识别为', 'FTDI FT232R 转串口芯片，开发板型号未知', false],
    ['制造商', 'FTDI', false],
    ['VID:PID', '0403:6001', false],
    ['序列号', 'A50285BI', false],
    ['固定路径', '/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0', true],
  ]);
  // A CH340 says neither its maker nor a serial number.
  const bare = hardwareLines(fact({ vid: 0x1a86, pid: 0x7523 }, { name: 'WCH CH340', kind: 'chip', mode: 'serial' }));
  assert.equal(bare.headline, 'WCH CH340 转串口芯片，开发板型号未知');
  assert.deepEqual(bare.details.map((d) => d.label), ['VID:PID']);
  assert.equal(hardwareLines(fact({ vid: 0x1234, pid: 0x5678 })).headline, 'USB 设备 1234:5678', 'unknown to the table');
  assert.equal(hardwareLines(fact(null)), null, 'nothing known: the row keeps its guesses');
});

test('boards of one model are told apart by serial number, else by USB socket', () => {
  const headline = (usb) => hardwareLines(fact(usb, CHIP), true).headline;
  assert.equal(headline(FT232R), '产品：FT232R USB UART · 序列号 A50285BI');
  assert.equal(headline({ ...FT232R, serial: null, location: '1-6.2' }), '产品：FT232R USB UART · 无序列号，USB 口 1-6.2');
  assert.equal(hardwareLines(fact(FT232R, CHIP), false).headline, '产品：FT232R USB UART', 'alone: the name is enough');
});

test('the system: a cu. node means macOS, else what the browser says, else macOS', () => {
  const LINUX_UA = 'Mozilla/5.0 (X11; Linux x86_64) Chrome/120';
  const MAC_UA = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Chrome/120';
  const cases = [
    [['/dev/ttyUSB0'], LINUX_UA, 'linux'],
    [['/dev/cu.usbmodem1101', '/dev/tty.usbmodem1101'], LINUX_UA, 'macos'],
    [[], LINUX_UA, 'linux'],
    [[], MAC_UA, 'macos'],
    [['/dev/ttyUSB0'], 'Mozilla/5.0 (Linux; Android 14)', 'macos'],
  ];
  for (const [paths, ua, want] of cases) assert.equal(systemOf(paths, ua), want, `${paths} ${ua}`);
});

test('a USB device without a port: a bootloader says so by name, a missing driver what to do on each system', () => {
  const [boot, bridge, unknown] = parseFacts({ nodes: [], usb_without_port: [
    { vid: 0x2e8a, pid: 0x0003, serial: 'E0C9125B0D9B', manufacturer: 'Raspberry Pi', product: 'RP2 Boot',
      location: '1-8', reason: 'bootloader',
      identity: { name: 'Raspberry Pi RP2040 in BOOTSEL', kind: 'board', mode: 'bootloader_without_port' } },
    { vid: 0x1a86, pid: 0x7523, serial: null, manufacturer: null, product: 'USB Serial', location: '1-4',
      reason: 'no_driver', identity: { name: 'WCH CH340', kind: 'chip', mode: 'serial' } },
    { vid: 0x1234, pid: 0x5678, location: '1-2', reason: 'no_driver', identity: null },
  ] }).portless;
  const bootText = portlessLines(boot, 'macos');
  assert.equal(bootText.title, 'Raspberry Pi RP2040 in BOOTSEL：处于引导程序模式，不会有串口');
  assert.match(bootText.text, /显示为一个磁盘/);
  assert.deepEqual(bootText.details.map((d) => [d.label, d.value]), [['制造商', 'Raspberry Pi'], ['产品', 'RP2 Boot'],
    ['VID:PID', '2e8a:0003'], ['序列号', 'E0C9125B0D9B']]);
  const mac = portlessLines(bridge, 'macos');
  assert.equal(mac.title, '已接入 WCH CH340，但没有串口：驱动缺失或尚未允许');
  assert.match(mac.text, /系统设置 › 隐私与安全性/);
  const linux = portlessLines(bridge, 'linux');
  assert.match(linux.text, /内核模块.*modprobe/);
  assert.doesNotMatch(linux.text, /系统设置/);
  assert.equal(portlessLines(unknown, 'linux').title, '已接入 USB 设备 1234:5678，但没有串口：驱动缺失或尚未允许');
});
