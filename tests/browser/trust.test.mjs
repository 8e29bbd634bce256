// Whether a node's name can be trusted, and which devices are one piece of
// hardware (web/trust.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { explainTrust, groupSiblings, nameTrust } from '../../web/trust.js';

test('each name gets the trust its form allows, or none', () => {
  const cases = [
    // The adapter's own serial number.
    ['usbserial-A50285BI', 'stable'],
    ['usbserial-FT4ABCDEA', 'stable'], // channel A of a multi-port FTDI chip
    ['usbserial-FT2ABCDEB', 'stable'],
    ['usbserial-02B5C3D7', 'stable'],
    ['usbmodem97B6DC141', 'stable'],
    ['usbmodemC4DEE2A1B2C31', 'stable'],
    // The USB socket's location.
    ['usbserial-1420', 'socket'],
    ['usbserial-14201100', 'socket'], // eight digits: still a location
    ['usbmodem1101', 'socket'],
    ['usbmodem14101', 'socket'],
    ['usbmodemfa131', 'socket'],
    ['usbmodemFD121', 'socket'],
    ['usbmodem1234567a', 'stable'], // eight characters with a letter
    ['wchusbserial1420', 'socket'],
    ['wchusbserial14130', 'socket'],
    // A factory default shared by every adapter of a kind.
    ['usbserial-0001', 'default'],
    // Nothing to say.
    ['usbserial-a50285bi', null],
    ['usbserial-A50285B', null],
    ['usbserial-', null],
    ['usbmodem', null],
    ['wchusbserial', null],
    ['wchusbserialA1', null],
    ['SLAB_USBtoUART', null],
    ['Bluetooth-Incoming-Port', null],
    ['myusbmodem1101', null],
    ['', null],
    [undefined, null],
  ];
  for (const [key, kind] of cases) assert.equal(nameTrust(key)?.kind ?? null, kind, String(key));
});

test('the badges say what they are, byte for byte, and that they are guesses', () => {
  assert.deepEqual(['usbserial-A50285BI', 'usbmodem1101', 'usbserial-0001'].map((k) => nameTrust(k).label),
    ['名称稳定', '随插口变化', '默认序列号，可能重复']);
  for (const key of ['usbserial-A50285BI', 'usbmodem1101', 'usbserial-0001']) {
    assert.match(explainTrust(nameTrust(key)), /^推测，并非检测结果：/);
  }
});

test('interfaces of one board and one adapter under two drivers share a row; neighbours do not', () => {
  const rows = (keys) => groupSiblings(keys.map((key) => ({ key })))
    .map((r) => [r.device.key, ...r.members.map((m) => m.key), r.kind]);
  const cases = [
    [['usbmodem14101', 'usbmodem14103'], [['usbmodem14101', 'usbmodem14103', 'interfaces']]],
    [['usbmodem14101', 'usbmodem14103', 'usbmodem14105'], [['usbmodem14101', 'usbmodem14103', 'usbmodem14105', 'interfaces']]],
    [['usbmodem97B6DC141', 'usbmodem97B6DC143'], [['usbmodem97B6DC141', 'usbmodem97B6DC143', 'interfaces']]],
    // Two boards on two sockets differ before the last digit.
    [['usbmodem14101', 'usbmodem14201'], [['usbmodem14101', null], ['usbmodem14201', null]]],
    // Only one present: nothing to group.
    [['usbmodem14101'], [['usbmodem14101', null]]],
    // usbserial- names of neighbouring sockets are separate adapters.
    [['usbserial-1420', 'usbserial-1421'], [['usbserial-1420', null], ['usbserial-1421', null]]],
    [['usbserial-1420', 'wchusbserial1420'], [['usbserial-1420', 'wchusbserial1420', 'drivers']]],
    [['usbserial-1420', 'wchusbserial14201'], [['usbserial-1420', null], ['wchusbserial14201', null]]],
    [['SLAB_USBtoUART', 'usbmodem14101', 'usbserial-14130', 'usbmodem14103', 'wchusbserial14130'], [
      ['SLAB_USBtoUART', null],
      ['usbmodem14101', 'usbmodem14103', 'interfaces'],
      ['usbserial-14130', 'wchusbserial14130', 'drivers'],
    ]],
  ];
  for (const [keys, want] of cases) {
    assert.deepEqual(rows(keys), want, keys.join(' '));
  }
});
