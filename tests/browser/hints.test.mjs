// Chip-family guesses from node names (web/hints.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { chipHint, explainHint } from '../../web/hints.js';

test('each naming rule, and names that must get no guess', () => {
  const cases = [
    ['SLAB_USBtoUART', 'CP210x'],
    ['SLAB_USBtoUART7', 'CP210x'],
    ['wchusbserial1410', 'CH34x'],
    ['wchusbserial14130', 'CH34x'],
    ['usbserial-A50285BI', 'FTDI'],
    ['usbserial-FT4ABCDE', 'FTDI'],
    ['usbserial-FT2ABCDEA', 'FTDI'], // channels A and B of a two-port chip
    ['usbserial-FT2ABCDEB', 'FTDI'],
    ['usbserial-1420', 'USB 转串口'],
    ['usbserial-14201100', 'USB 转串口'], // eight digits: a location, not an FTDI serial
    ['usbmodem1101', '原生 USB'],
    ['usbmodem14101', '原生 USB'],
    ['usbmodemFD121', '原生 USB'],
    // No rule applies.
    ['usbserial-a50285bi', null], // FTDI serials are capitals
    ['usbserial-A50285B', null], // seven characters
    ['usbserial-A50285BI0', null],
    ['usbserial-A50285BIE', null], // four ports at the most: channels A to D
    ['usbserial-', null],
    ['usbserial', null],
    ['Bluetooth-Incoming-Port', null],
    ['myusbmodem', null],
    ['slab_usbtouart', null],
    ['', null],
    [undefined, null],
  ];
  for (const [key, want] of cases) assert.equal(chipHint(key)?.short ?? null, want, String(key));
});

test('every guess names its family and the rule behind it', () => {
  for (const key of ['SLAB_USBtoUART', 'wchusbserial1410', 'usbserial-A50285BI', 'usbserial-1420', 'usbmodem1101']) {
    const hint = chipHint(key);
    assert.ok(hint.family.length > 0 && hint.rule.length > 0, key);
    assert.match(explainHint(hint), /^推测，并非检测结果：.+。依据：.+/, key);
  }
  assert.match(chipHint('usbserial-1420').family, /CH34x、CP210x 或 FTDI/);
  assert.match(chipHint('usbmodem1101').family, /ESP32-S2\/S3\/C3\/C6、RP2040、STM32、nRF52/);
});
