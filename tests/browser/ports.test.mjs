// The page's port model (web/ports.js) on its own, without a browser.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { parseFacts } from '../../web/facts.js';
import {
  builtinText, deviceKey, diffDevices, groupPorts, nodeToOpen, probeEntries,
} from '../../web/ports.js';

// A serial-port record as the service writes it today: matched, with the
// description equal to the path and no USB identification.
const port = (portName, extra = {}) => ({
  port_name: portName, description: portName, vid: 0, pid: 0, serial_number: '', is_usb: true, ...extra,
});

describe('device keys', () => {
  const cases = [
    ['/dev/cu.usbserial-1420', 'usbserial-1420'],
    ['/dev/tty.usbserial-1420', 'usbserial-1420'],
    ['/dev/cu.', ''],
    // Only the first prefix goes: a name can hold "tty." itself.
    ['/dev/cu.tty.x', 'tty.x'],
    ['/dev/ttyUSB0', 'ttyUSB0'],
    ['cu.no-dev-prefix', 'no-dev-prefix'],
  ];
  for (const [input, want] of cases) {
    test(input, () => assert.equal(deviceKey(input), want));
  }
});

test('each built-in code the service gives has its reason; an unknown one still says built in; none is none', () => {
  const codes = ['bluetooth_incoming', 'bluetooth_modem', 'debug_console', 'wireless_debug', 'apple_internal',
    'wireless_accessory'];
  const texts = codes.map(builtinText);
  assert.equal(new Set(texts).size, codes.length, 'a reason of its own each');
  for (const text of texts) assert.match(text, /不是开发板$/);
  assert.equal(builtinText('some_future_port'), '系统自带的端口，不是开发板');
  assert.equal(builtinText(null), null);
});

describe('the node to open', () => {
  const cases = [
    ['cu. before its tty. twin', ['/dev/cu.usbmodem1101', '/dev/tty.usbmodem1101'], '/dev/cu.usbmodem1101'],
    ['cu. even when listed second', ['/dev/tty.usbmodem1101', '/dev/cu.usbmodem1101'], '/dev/cu.usbmodem1101'],
    ['tty. when there is no cu. twin', ['/dev/tty.only'], '/dev/tty.only'],
    ['a name that merely contains cu.', ['/dev/tty.cu.x', '/dev/cu.cu.x'], '/dev/cu.cu.x'],
    ['anything else as it is', ['/dev/ttyUSB0'], '/dev/ttyUSB0'],
    ['nothing for no nodes', [], ''],
  ];
  for (const [name, nodes, want] of cases) {
    test(name, () => assert.equal(nodeToOpen(nodes), want));
  }
});

describe('grouping', () => {
  test('joins the cu. and tty. nodes of one device, boards first (as the facts say), each part by name', () => {
    const facts = parseFacts({ nodes: ['cu', 'tty'].map((p) => ({ path: `/dev/${p}.Bluetooth-Incoming-Port`,
      builtin: 'bluetooth_incoming', board: 'name:Bluetooth-Incoming-Port' })) });
    const devices = groupPorts([
      port('/dev/cu.Bluetooth-Incoming-Port'),
      port('/dev/cu.usbserial-1420'),
      port('/dev/cu.usbmodem-3'),
      port('/dev/tty.Bluetooth-Incoming-Port'),
      port('/dev/tty.usbserial-1420'),
      port('/dev/tty.only-tty'),
    ], facts);
    assert.deepEqual(devices.map((d) => [d.key, d.open, d.twins, d.builtin !== null]), [
      ['only-tty', '/dev/tty.only-tty', [], false],
      ['usbmodem-3', '/dev/cu.usbmodem-3', [], false],
      ['usbserial-1420', '/dev/cu.usbserial-1420', ['/dev/tty.usbserial-1420'], false],
      ['Bluetooth-Incoming-Port', '/dev/cu.Bluetooth-Incoming-Port', ['/dev/tty.Bluetooth-Incoming-Port'], true],
    ]);
    assert.deepEqual(devices[2].nodes, ['/dev/cu.usbserial-1420', '/dev/tty.usbserial-1420']);
  });

  // Only what a record says beyond its own node names is a detail.
  const detailCases = [
    ['the service today: zero ids, empty texts, description = path', [port('/dev/cu.a'), port('/dev/tty.a')], []],
    ['an unmatched record: description = cleaned name', [port('/dev/cu.a', { description: 'a', is_usb: false })], []],
    ['description = node name', [port('/dev/cu.a', { description: 'cu.a' })], []],
    ['serial number that only repeats the path', [port('/dev/cu.a', { serial_number: '/dev/cu.a' })], []],
    ['real identification', [
      port('/dev/cu.usbserial-A50285BI', { description: 'FT232R USB UART', vid: 0x0403, pid: 0x6001,
        serial_number: 'A50285BI', manufacturer: 'FTDI' }),
    ], [
      ['VID:PID', '0403:6001'], ['序列号', 'A50285BI'], ['制造商', 'FTDI'], ['描述', 'FT232R USB UART'],
    ]],
    ['ids from the twin when only one node is matched', [
      port('/dev/cu.x', { is_usb: false, description: 'x' }),
      port('/dev/tty.x', { vid: 0x2341, pid: 0x43 }),
    ], [['VID:PID', '2341:0043']]],
    ['a vendor id alone still counts; bad numbers are none', [
      port('/dev/cu.y', { vid: 0x10c4, pid: -1 }), port('/dev/tty.y', { vid: 'x', pid: 70000 }),
    ], [['VID:PID', '10c4:0000']]],
  ];
  for (const [name, records, want] of detailCases) {
    test(`details: ${name}`, () => {
      const [device] = groupPorts(records);
      assert.deepEqual(device.details.map((d) => [d.label, d.value]), want);
    });
  }

  test('what the facts say of a device: its open node\'s first, its twin\'s where the open one has none', () => {
    const usb = { vid: 0x0403, pid: 0x6001, serial: 'A50285BI', interface: 0, location: '1-1' };
    const facts = parseFacts({ nodes: [
      { path: '/dev/tty.usbserial-A50285BI', usb: { ...usb, location: '1-9' }, board: 'usb:1-9', name_stability: 'socket' },
      { path: '/dev/cu.usbserial-A50285BI', usb, board: 'usb:1-1', name_stability: 'stable',
        identity: { name: 'FTDI FT232R', kind: 'chip', mode: 'serial' } },
      { path: '/dev/cu.b', board: 'name:b', bluetooth: true },
      { path: '/dev/tty.b', stable_paths: ['/dev/serial/by-id/b'] },
      { path: '/dev/ttyUSB0', usb, board: 'usb:1-1', stable_paths: ['/dev/serial/by-id/x', '/dev/serial/by-path/y'] },
    ] });
    const devices = groupPorts([port('/dev/tty.usbserial-A50285BI'), port('/dev/cu.usbserial-A50285BI'),
      port('/dev/cu.b'), port('/dev/tty.b'), { port_name: '/dev/ttyUSB0' }, port('/dev/cu.unknown')], facts);
    const said = (d) => [d.key, d.usb?.location ?? null, d.identity?.name ?? null, d.board, d.stability, d.bluetooth,
      d.stablePaths, d.known];
    assert.deepEqual(devices.map(said), [
      ['b', null, null, 'name:b', null, true, ['/dev/serial/by-id/b'], true],
      ['ttyUSB0', '1-1', null, 'usb:1-1', null, false, ['/dev/serial/by-id/x', '/dev/serial/by-path/y'], true],
      ['unknown', null, null, 'key:unknown', null, false, [], false],
      ['usbserial-A50285BI', '1-1', 'FTDI FT232R', 'usb:1-1', 'stable', false, [], true],
    ]);
    assert.deepEqual(devices[1].nodes, ['/dev/ttyUSB0'], 'a kernel port is one node, without a twin');
    assert.deepEqual(devices[1].twins, []);
  });

  test('records without a port name are skipped; no list is no devices', () => {
    assert.equal(groupPorts([port('/dev/cu.a'), { description: 'no name' }, null]).length, 1);
    assert.deepEqual(groupPorts(undefined), []);
  });
});

test('diff by device: a device stays while either of its nodes does', () => {
  const before = new Map(groupPorts([port('/dev/cu.usbserial-1420'), port('/dev/cu.gone-board')])
    .map((d) => [d.key, d]));
  const diff = diffDevices(before, groupPorts([port('/dev/tty.usbserial-1420'), port('/dev/cu.new-board')]));
  assert.deepEqual(diff.appeared.map((d) => d.key), ['new-board']);
  assert.deepEqual(diff.gone.map((d) => [d.key, d.open]), [['gone-board', '/dev/cu.gone-board']]);
  assert.deepEqual([...diff.current.keys()], ['new-board', 'usbserial-1420']);
});

describe('probe entries', () => {
  const entry = (portName, extra = {}) => ({
    device_class: 'serial', needs_probe: true, pid: 0, port_name: portName, vid: 0, ...extra,
  });
  const line = (key, ports, extra = {}) => ({
    key, ports, open: ports[0] ?? '', builtin: false, className: '串口', usbId: '', count: ports.length, ...extra,
  });
  const cases = [
    ['one entry per node: a line per device, the cu. node to open',
      [entry('/dev/cu.a'), entry('/dev/cu.Bluetooth-Incoming-Port'), entry('/dev/tty.a'), entry('/dev/tty.Bluetooth-Incoming-Port')],
      [line('a', ['/dev/cu.a', '/dev/tty.a']),
        line('Bluetooth-Incoming-Port', ['/dev/cu.Bluetooth-Incoming-Port', '/dev/tty.Bluetooth-Incoming-Port'], { builtin: true })]],
    ['every entry naming the same port: one line with its count',
      [entry('/dev/tty.wlan-debug'), entry('/dev/tty.wlan-debug'), entry('/dev/tty.wlan-debug')],
      [line('wlan-debug', ['/dev/tty.wlan-debug'], { builtin: true, count: 3 })]],
    ['entries not asking for a probe are left out; ids shown only when set',
      [entry('/dev/cu.a', { needs_probe: false }), entry('/dev/cu.b', { vid: 0x0403, pid: 0x6001 })],
      [line('b', ['/dev/cu.b'], { usbId: '0403:6001' })]],
    ['an unknown class is shown as it is, an empty port as none',
      [entry('', { device_class: 'hid' }), entry('')],
      [line('', [], { className: 'hid', count: 2 })]],
  ];
  for (const [name, devices, want] of cases) {
    const isBuiltin = (path) => /Bluetooth-Incoming-Port|wlan-debug/.test(path);
    test(name, () => assert.deepEqual(probeEntries({ devices, total: devices.length }, isBuiltin), want));
  }
  test('no reply data is no entries', () => assert.deepEqual(probeEntries(null), []));
});
