// What a name promises, as the service says, and which devices are one piece
// of hardware, by the board it names (web/trust.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { explainTrust, groupBoards, nameTrust } from '../../web/trust.js';

test('the badges say what the service\'s word means, byte for byte, and that they are guesses only without a device', () => {
  assert.deepEqual(['stable', 'socket', 'default'].map((k) => nameTrust(k).label),
    ['名称稳定', '随插口变化', '默认序列号，可能重复']);
  for (const stability of [null, undefined, '', 'unknown', 'toString']) {
    assert.equal(nameTrust(stability), null, String(stability));
  }
  for (const key of ['stable', 'socket', 'default']) {
    assert.match(explainTrust(nameTrust(key)), /^推测，并非检测结果：/);
    assert.doesNotMatch(explainTrust(nameTrust(key), false), /推测/);
  }
});

test('devices of one board share a row, in the list\'s order; what the row says of the others', () => {
  const usb = (i) => ({ vid: 1, pid: 2, interface: i });
  const rows = (devices) => groupBoards(devices.map(([key, board, u = null]) => ({ key, board, usb: u })))
    .map((r) => [r.device.key, ...r.members.map((m) => m.key), r.kind]);
  const cases = [
    ['alone', [['a', 'usb:1-1', usb(0)], ['b', 'usb:1-2', usb(0)]], [['a', null], ['b', null]]],
    ['a USB device\'s two serial interfaces', [['ttyUSB1', 'usb:1-2', usb(0)], ['ttyUSB2', 'usb:1-2', usb(1)]],
      [['ttyUSB1', 'ttyUSB2', 'interfaces']]],
    ['one interface under two drivers', [['usbserial-1420', 'usb:1-4', usb(0)], ['wchusbserial1420', 'usb:1-4', usb(0)]],
      [['usbserial-1420', 'wchusbserial1420', 'drivers']]],
    ['guessed from names: nothing known of the device', [['usbmodem14101', 'name:usbmodem14101'], ['x', 'key:x'],
      ['usbmodem14103', 'name:usbmodem14101']], [['usbmodem14101', 'usbmodem14103', 'guessed'], ['x', null]]],
    ['what the service does not join stays apart, whatever the names', [['usbmodem14101', 'name:usbmodem14101'],
      ['usbmodem14103', 'name:usbmodem14103']], [['usbmodem14101', null], ['usbmodem14103', null]]],
  ];
  for (const [what, devices, want] of cases) assert.deepEqual(rows(devices), want, what);
});
