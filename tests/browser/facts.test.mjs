// Node facts from /api/nodes as the page reads them (web/facts.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { deviceFacts, holdersText, killCommand, parseFacts } from '../../web/facts.js';

const CU = '/dev/cu.usbmodem14101';
const TTY = '/dev/tty.usbmodem14101';

test('replies that are no list of nodes give no facts; odd entries are dropped or cleaned', () => {
  for (const data of [null, undefined, 'x', 7, {}, { nodes: 'x' }, { nodes: {} }]) {
    assert.equal(parseFacts(data), null, JSON.stringify(data));
  }
  const facts = parseFacts({
    nodes: [
      { path: CU, appeared_ms: 1797350788906, holders: [{ pid: 4312, command: 'screen' }, { pid: 0, command: 'x' },
        { pid: 1.5, command: 'x' }, { pid: '7', command: 'x' }, null, { pid: 9 }] },
      { path: TTY, appeared_ms: 'soon', holders: 'many' },
      { appeared_ms: 1 },
      null,
      { path: '/dev/cu.x', appeared_ms: -5 },
    ],
  });
  assert.equal(facts.complete, true, 'complete unless the service says otherwise');
  assert.deepEqual([...facts.byPath].map(([path, { appeared, holders }]) => [path, { appeared, holders }]), [
    [CU, { appeared: 1797350788906, holders: [{ pid: 4312, command: 'screen' }, { pid: 9, command: '?' }] }],
    [TTY, { appeared: null, holders: [] }],
    ['/dev/cu.x', { appeared: null, holders: [] }],
  ]);
  assert.equal(parseFacts({ nodes: [], holders_complete: false }).complete, false);
});

test('what is behind a node: its USB device, the table\'s row, the board and the service\'s other words, checked', () => {
  const usb = { vid: 0x10c4, pid: 0xea60, serial: '0001', manufacturer: 'Silicon Labs', product: 'CP2102', interface: 0,
    location: '1-3', driver: 'cp210x' };
  const identity = { name: 'Silicon Labs CP210x', kind: 'chip', mode: 'serial', source: 'usb.ids' };
  const facts = parseFacts({ nodes: [
    { path: '/dev/ttyUSB3', usb, identity, stable_paths: ['/dev/serial/by-id/a', 7, ''], board: 'usb:1-3',
      builtin: null, bluetooth: false, name_stability: null },
    // What an older service sends, or a strange one: unknown, never a guess.
    { path: '/dev/cu.a', usb: { vid: 'x', pid: 1 }, identity, board: '', builtin: 'toString', bluetooth: 'yes',
      name_stability: 'forever', stable_paths: 'x' },
    { path: '/dev/cu.b', usb: { ...usb, serial: '', manufacturer: null, interface: 'x' }, identity: { name: '' },
      builtin: 'debug_console', bluetooth: true, name_stability: 'socket' },
  ] });
  const node = (path) => facts.byPath.get(path);
  assert.deepEqual(node('/dev/ttyUSB3'), { appeared: null, holders: [], usb, identity: { name: 'Silicon Labs CP210x',
    kind: 'chip', mode: 'serial' }, stablePaths: ['/dev/serial/by-id/a'], board: 'usb:1-3', builtin: null,
  bluetooth: false, stability: null });
  assert.deepEqual(node('/dev/cu.a'), { appeared: null, holders: [], usb: null, identity: null, stablePaths: [],
    board: null, builtin: null, bluetooth: false, stability: null }, 'no device, so no row of the table either');
  assert.deepEqual(node('/dev/cu.b'), { appeared: null, holders: [],
    usb: { ...usb, serial: null, manufacturer: null, interface: null }, identity: null, stablePaths: [], board: null,
    builtin: 'debug_console', bluetooth: true, stability: 'socket' });
});

test('the USB devices without a port: those with a reason and ids, each with its row of the table', () => {
  const device = { vid: 0x2e8a, pid: 0x0003, serial: 'E0C9125B0D9B', manufacturer: 'Raspberry Pi', product: 'RP2 Boot',
    location: '1-8', reason: 'bootloader',
    identity: { name: 'Raspberry Pi RP2040 in BOOTSEL', kind: 'board', mode: 'bootloader_without_port' } };
  const { portless } = parseFacts({ nodes: [], usb_without_port: [device, { ...device, reason: 'other' },
    { ...device, vid: -1 }, null, { ...device, reason: 'no_driver', identity: null }] });
  assert.deepEqual(portless.map((p) => [p.reason, p.usb.vid, p.usb.location, p.identity?.name ?? null]), [
    ['bootloader', 0x2e8a, '1-8', 'Raspberry Pi RP2040 in BOOTSEL'],
    ['no_driver', 0x2e8a, '1-8', null],
  ]);
  assert.deepEqual(parseFacts({ nodes: [] }).portless, [], 'an older service: none');
});

test('a device joins its twins: earliest appearance, each holder once, in pid order', () => {
  const facts = parseFacts({ nodes: [
    { path: CU, appeared_ms: 2000, holders: [{ pid: 50, command: 'screen' }, { pid: 7, command: 'minicom' }] },
    { path: TTY, appeared_ms: 1000, holders: [{ pid: 50, command: 'screen' }] },
    { path: '/dev/cu.other', appeared_ms: 10, holders: [{ pid: 3, command: 'tio' }] },
  ] });
  const cases = [
    [[CU, TTY], { appeared: 1000, holders: [{ pid: 7, command: 'minicom' }, { pid: 50, command: 'screen' }] }],
    [[TTY], { appeared: 1000, holders: [{ pid: 50, command: 'screen' }] }],
    [['/dev/cu.unknown'], { appeared: null, holders: [] }],
    [[], { appeared: null, holders: [] }],
  ];
  for (const [nodes, want] of cases) assert.deepEqual(deviceFacts(facts, nodes), want, nodes.join(' '));
  assert.deepEqual(deviceFacts(null, [CU]), { appeared: null, holders: [] }, 'no facts at all');
});

test('what a row says about its holders', () => {
  const screen = { pid: 4312, command: 'screen' };
  assert.equal(holdersText([]), null);
  assert.equal(holdersText([screen]), '占用：screen（pid 4312）');
  assert.equal(holdersText([screen, { pid: 5, command: 'cat' }]), '多个程序同时打开，数据会被分走');
  assert.equal(killCommand(screen), 'kill 4312');
});
