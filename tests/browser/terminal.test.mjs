// Terminal command lines for a node (web/terminal.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { configNote, platformioLine, scriptsFor, shellQuote, terminalCommand } from '../../web/terminal.js';

test('command lines for each terminal program', () => {
  const cases = [
    ['screen', '/dev/cu.usbmodem1101', 115200, 'screen /dev/cu.usbmodem1101 115200'],
    ['picocom', '/dev/cu.SLAB_USBtoUART', 9600, 'picocom -b 9600 /dev/cu.SLAB_USBtoUART'],
    ['miniterm', '/dev/cu.usbserial-1420', 921600, 'python3 -m serial.tools.miniterm /dev/cu.usbserial-1420 921600'],
    ['tio', '/dev/cu.usbmodem1101', 115200, 'tio -b 115200 /dev/cu.usbmodem1101'],
    ['mpremote', '/dev/cu.usbmodem1101', 9600, 'mpremote connect /dev/cu.usbmodem1101'],
    ['esptool', '/dev/cu.SLAB_USBtoUART', 9600, 'esptool.py --port /dev/cu.SLAB_USBtoUART chip_id'],
    ['pio', '/dev/cu.usbserial-1420', 74880, 'pio device monitor -p /dev/cu.usbserial-1420 -b 74880'],
    ['pio', "/dev/cu.it's", 9600, "pio device monitor -p '/dev/cu.it'\\''s' -b 9600"],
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

test('a platformio.ini line: the stable path where there is one, a narrow glob for a name that stays; a note for the others', () => {
  // Each case: the device name, what the service says its name promises, its stable paths; the line and the note.
  const cases = [
    ['usbserial-A50285BI', 'stable', [], 'upload_port = /dev/cu.usbserial-A50285BI*', null],
    ['usbmodem97B6DC141', 'stable', [], 'upload_port = /dev/cu.usbmodem97B6DC14*', null],
    ['usbserial-1420', 'socket', [], null, /随 USB 插口变化/],
    ['wchusbserial1420', 'socket', [], null, /随 USB 插口变化/],
    ['usbserial-0001', 'default', [], null, /出厂默认序列号/],
    ['SLAB_USBtoUART', null, [], null, null],
    ['ttyUSB0', null, ['/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0', '/dev/serial/by-path/x'],
      'upload_port = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0', null],
  ];
  for (const [key, stability, stablePaths, line, note] of cases) {
    const open = key.startsWith('tty') ? `/dev/${key}` : `/dev/cu.${key}`;
    assert.equal(platformioLine({ key, open, stability, stablePaths }), line, key);
    if (note) assert.match(configNote(stability), note, key);
    else assert.equal(configNote(stability), null, key);
  }
});

test('script forms only for names that do not stay, the same line whatever the node', () => {
  const cases = [['socket', ['pio-upload', 'esptool-wait']], ['default', ['pio-upload', 'esptool-wait']],
    ['stable', []], [null, []]];
  for (const [stability, ids] of cases) assert.deepEqual(scriptsFor(stability).map((s) => s.id), ids, stability);
  assert.equal(terminalCommand('pio-upload', "/dev/cu.it's", 9600),
    'pio run -t upload --upload-port "$(varnelctl wait --new)"');
});
