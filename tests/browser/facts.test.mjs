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
  assert.deepEqual([...facts.byPath], [
    [CU, { appeared: 1797350788906, holders: [{ pid: 4312, command: 'screen' }, { pid: 9, command: '?' }] }],
    [TTY, { appeared: null, holders: [] }],
    ['/dev/cu.x', { appeared: null, holders: [] }],
  ]);
  assert.equal(parseFacts({ nodes: [], holders_complete: false }).complete, false);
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
