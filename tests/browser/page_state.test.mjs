// The page's state transitions (web/page_state.js): scans one after another,
// and the events of the stream.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startFind } from '../../web/find.js';
import { afterScan, factsDue, initialState, readEvent } from '../../web/page_state.js';

const port = (name) => ({ port_name: `/dev/${name}`, description: `/dev/${name}`, vid: 0, pid: 0,
  serial_number: '', is_usb: true });
const ports = (...names) => names.flatMap((n) => [port(`cu.${n}`), port(`tty.${n}`)]);

test('scans one after another: arrivals dated, the log, the probe list kept fresh only while the nodes stay', () => {
  // Each case: scans as [ms, ports]; what the state says after the last.
  const cases = [
    ['the first scan records nothing as new', [[1000, ports('a', 'b')]],
      { keys: ['a', 'b'], seen: [], log: 0, arrival: null, probeFresh: false }],
    ['a plug after the first', [[1000, ports('a')], [3000, ports('a', 'b')]],
      { keys: ['a', 'b'], seen: [['b', 3000]], log: 1, arrival: ['b'], probeFresh: false }],
    ['an unplug forgets its date', [[1000, ports('a')], [2000, ports('a', 'b')], [3000, ports('a')]],
      { keys: ['a'], seen: [], log: 2, arrival: ['b'], probeFresh: false }],
    ['one node of a pair going changes the node set, not the devices',
      [[1000, ports('a')], [2000, [port('cu.a')]]],
      { keys: ['a'], seen: [], log: 0, arrival: null, probeFresh: false }],
    ['nothing changed keeps the probe list', [[1000, ports('a')], [2000, ports('a')]],
      { keys: ['a'], seen: [], log: 0, arrival: null, probeFresh: true }],
  ];
  for (const [name, scans, want] of cases) {
    let state = initialState();
    for (const [at, list] of scans) {
      // As the page has it: the probe list asked for after every scan.
      state = { ...afterScan(state, list, at).state };
      if (at !== scans.at(-1)[0]) state.probeFresh = true;
    }
    assert.deepEqual({
      keys: [...state.current.keys()],
      seen: [...state.seenAt],
      log: state.changes.log.length,
      arrival: state.changes.arrival?.devices.map((d) => d.key) ?? null,
      probeFresh: state.probeFresh,
    }, want, name);
  }
});

test('a scan moves the search on and says when it found the board', () => {
  let state = afterScan(initialState(), ports('a', 'b'), 0).state;
  state = { ...state, find: startFind(['a', 'b'], 0) };
  let step = afterScan(state, ports('a'), 500);
  assert.equal(step.state.find.step, 'replug');
  assert.equal(step.justFound, false);
  step = afterScan(step.state, ports('a', 'b'), 900);
  assert.equal(step.state.find.step, 'found');
  assert.equal(step.justFound, true);
  assert.equal(afterScan(step.state, ports('a', 'b'), 1000).justFound, false, 'only once');
});

test('facts are due every 3 s while given, every 30 s while not', () => {
  const cases = [
    [{ facts: null, factsAt: -Infinity }, 0, true],
    [{ facts: {}, factsAt: 1000 }, 3999, false],
    [{ facts: {}, factsAt: 1000 }, 4000, true],
    [{ facts: null, factsAt: 1000 }, 30999, false],
    [{ facts: null, factsAt: 1000 }, 31000, true],
  ];
  for (const [state, now, want] of cases) assert.equal(factsDue(state, now), want, JSON.stringify([state, now]));
});

test('an event of the stream: a state, a failed scan, or nothing of ours', () => {
  const facts = { nodes: [{ path: '/dev/cu.a', appeared_ms: 5, holders: [{ pid: 7, command: 'screen' }] }],
    holders_complete: true };
  const state = readEvent(JSON.stringify({ scan: { usb_devices: [], serial_ports: ports('a') }, facts,
    added: ['/dev/cu.a'], removed: [] }));
  assert.deepEqual(state.ports.map((p) => p.port_name), ['/dev/cu.a', '/dev/tty.a']);
  assert.deepEqual(state.facts.byPath.get('/dev/cu.a'), { appeared: 5, holders: [{ pid: 7, command: 'screen' }] });
  assert.deepEqual(readEvent(JSON.stringify({ scan: null, scan_error: '扫描设备失败: x', facts: null })),
    { facts: null, error: '扫描设备失败: x' });
  assert.deepEqual(readEvent(JSON.stringify({ scan: null, facts: null })), { facts: null, error: '设备扫描失败' });
  for (const text of ['', 'not json', '[]', 'null', '{"other":1}']) assert.equal(readEvent(text), null, text);
});
