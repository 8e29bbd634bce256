// Terminal command lines for a node (web/terminal.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { shellQuote, terminalCommand } from '../../web/terminal.js';

test('command lines for each terminal program', () => {
  const cases = [
    ['screen', '/dev/cu.usbmodem1101', 115200, 'screen /dev/cu.usbmodem1101 115200'],
    ['picocom', '/dev/cu.SLAB_USBtoUART', 9600, 'picocom -b 9600 /dev/cu.SLAB_USBtoUART'],
    ['miniterm', '/dev/cu.usbserial-1420', 921600, 'python3 -m serial.tools.miniterm /dev/cu.usbserial-1420 921600'],
    ['unknown', '/dev/cu.a', 9600, 'screen /dev/cu.a 9600'],
  ];
  for (const [id, path, baud, want] of cases) assert.equal(terminalCommand(id, path, baud), want, id);
});

test('paths with shell characters are quoted as one word', () => {
  const cases = [
    ['/dev/cu.usbserial-A50285BI', '/dev/cu.usbserial-A50285BI'],
    ['/dev/cu.my board', "'/dev/cu.my board'"],
    ['/dev/cu.$(reboot)', "'/dev/cu.$(reboot)'"],
    ["/dev/cu.it's", "'/dev/cu.it'\\''s'"],
    ['/dev/cu.a;b&c|d>e', "'/dev/cu.a;b&c|d>e'"],
    ['/dev/cu.温度', "'/dev/cu.温度'"],
    ['', "''"],
  ];
  for (const [input, want] of cases) assert.equal(shellQuote(input), want, input);
});
