// The page's port model (web/ports.js) on its own, without a browser.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  builtinReason, deviceKey, diffDevices, formatVidPid, groupPorts, probeEntries,
} from '../../web/ports.js';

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

test('VID:PID is four hex digits each, bad values as zero', () => {
  const cases = [
    [0x0403, 0x6001, '0403:6001'],
    [0x10c4, 0xea60, '10c4:ea60'],
    [0, 0, '0000:0000'],
    [0xffff, 1, 'ffff:0001'],
    [70000, -1, '0000:0000'],
    [undefined, '12', '0000:0000'],
  ];
  for (const [vid, pid, want] of cases) assert.equal(formatVidPid(vid, pid), want, `${vid}:${pid}`);
});

test('built-in ports are recognised by name, boards are not', () => {
  for (const key of ['Bluetooth-Incoming-Port', 'debug-console', 'wlan-debug', 'MALS', 'SOC',
    'AirPods-Pro-WirelessiAP', 'bluetooth-incoming-port']) {
    assert.ok(builtinReason(key), key);
  }
  for (const key of ['usbserial-1420', 'usbmodem14101', 'SLAB_USBtoUART', 'wchusbserial1410',
    'debug-console-board', 'SOC2', '']) {
    assert.equal(builtinReason(key), null, key);
  }
});

describe('grouping', () => {
  test('joins the cu. and tty. nodes of one device, boards first, each part by name', () => {
    const devices = groupPorts([
      port('/dev/cu.Bluetooth-Incoming-Port'),
      port('/dev/cu.usbserial-1420'),
      port('/dev/cu.usbmodem-3'),
      port('/dev/tty.Bluetooth-Incoming-Port'),
      port('/dev/tty.usbserial-1420'),
      port('/dev/tty.only-tty'),
    ]);
    assert.deepEqual(devices.map((d) => [d.key, d.nodes.map((n) => n.portName), d.builtin !== null]), [
      ['only-tty', ['/dev/tty.only-tty'], false],
      ['usbmodem-3', ['/dev/cu.usbmodem-3'], false],
      ['usbserial-1420', ['/dev/cu.usbserial-1420', '/dev/tty.usbserial-1420'], false],
      ['Bluetooth-Incoming-Port', ['/dev/cu.Bluetooth-Incoming-Port', '/dev/tty.Bluetooth-Incoming-Port'], true],
    ]);
  });

  test('takes the details from a USB node when only one of the pair is matched', () => {
    const [device] = groupPorts([
      port('/dev/cu.x', { is_usb: false }),
      port('/dev/tty.x', { vid: 0x2341, pid: 0x43, serial_number: 'S1', manufacturer: 'Arduino' }),
    ]);
    assert.deepEqual(
      { isUsb: device.isUsb, vid: device.vid, pid: device.pid, sn: device.serialNumber, mf: device.manufacturer },
      { isUsb: true, vid: 0x2341, pid: 0x43, sn: 'S1', mf: 'Arduino' });
  });

  test('an absent manufacturer is empty, and records without a port name are skipped', () => {
    const devices = groupPorts([port('/dev/cu.a'), { description: 'no name' }, null]);
    assert.equal(devices.length, 1);
    assert.equal(devices[0].manufacturer, '');
    assert.deepEqual(groupPorts(undefined), []);
  });
});

test('diff by device: a device stays while either of its nodes does', () => {
  const before = new Set(['usbserial-1420', 'gone-board']);
  const diff = diffDevices(before, groupPorts([
    port('/dev/tty.usbserial-1420'), port('/dev/cu.new-board'),
  ]));
  assert.deepEqual(diff.appeared, ['new-board']);
  assert.deepEqual(diff.gone, ['gone-board']);
  assert.deepEqual([...diff.keys].sort(), ['new-board', 'usbserial-1420']);
});

test('probe entries are those marked needs_probe', () => {
  const entries = probeEntries({
    devices: [
      { device_class: 'serial', needs_probe: true, pid: 0, port_name: '/dev/tty.a', vid: 0 },
      { device_class: 'serial', needs_probe: false, pid: 0, port_name: '/dev/tty.b', vid: 0 },
      { device_class: 'serial', needs_probe: true, pid: 1, port_name: '', vid: 2 },
    ],
    total: 3,
  });
  assert.deepEqual(entries, [
    { portName: '/dev/tty.a', deviceClass: 'serial', vid: 0, pid: 0 },
    { portName: '', deviceClass: 'serial', vid: 2, pid: 1 },
  ]);
  assert.deepEqual(probeEntries(null), []);
});
