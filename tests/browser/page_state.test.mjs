// The page's state transitions (web/page_state.js): scans one after another,
// the events of the stream, and the watch on the stream's silence.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { startFind } from '../../web/find.js';
import { afterScan, factsDue, heard, initialState, readEvent, readHeartbeat, startWatch, tickWatch }
  from '../../web/page_state.js';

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

// Seconds from the stream's opening, in whole seconds as the page's clock ticks.
const ticks = (from, to) => Array.from({ length: to - from + 1 }, (_, i) => [from + i, 'tick']);

test('a stream that says nothing for two heartbeat periods and a little is unresponsive, until it speaks', () => {
  // Each case: what happens at which second ('tick' of the page's clock,
  // 'event', or a heartbeat's period in ms, null for one without a usable
  // period); what the page is told, at which second.
  const cases = [
    ['a heartbeat every 15 s keeps a quiet stream answering',
      [...ticks(1, 120)].map(([at, what]) => (at % 15 === 0 ? [at, 15000] : [at, what])), []],
    ['nothing at all after the opening: unresponsive past 35 s, said once', ticks(1, 90), [[36, 'silent']]],
    ['one heartbeat missed is no silence', [...ticks(1, 14), [15, 15000], ...ticks(16, 49), [50, 15000],
      ...ticks(51, 60)], []],
    ['an event counts as a heartbeat', [...ticks(1, 30), [31, 'event'], ...ticks(32, 70)], [[67, 'silent']]],
    ['a heartbeat after the silence recovers, and the next silence is said again',
      [...ticks(1, 40), [41, 15000], ...ticks(42, 80)], [[36, 'silent'], [41, 'answering'], [77, 'silent']]],
    ['the period a heartbeat gives is the one waited for', [[1, 60000], ...ticks(2, 130)], [[127, 'silent']]],
    ['a heartbeat without a usable period keeps the one before', [[1, 60000], [2, null], ...ticks(3, 130)],
      [[128, 'silent']]],
    ['the hour the machine slept counts for nothing', [...ticks(1, 10), [3610, 'tick'], ...ticks(3611, 3650)],
      [[3636, 'silent']]],
    ['a silence already said is not said again after a sleep', [...ticks(1, 40), ...ticks(4000, 4100)],
      [[36, 'silent']]],
  ];
  for (const [name, steps, want] of cases) {
    let watch = startWatch(0);
    const told = [];
    for (const [at, what] of steps) {
      const now = at * 1000;
      if (what === 'tick') {
        const step = tickWatch(watch, now);
        watch = step.watch;
        if (step.fell) told.push([at, 'silent']);
      } else {
        const step = heard(watch, now, what === 'event' ? null : what);
        watch = step.watch;
        if (step.recovered) told.push([at, 'answering']);
      }
    }
    assert.deepEqual(told, want, name);
  }
});

test('a heartbeat gives its period when it is one a page can wait for', () => {
  const cases = [
    ['{"period_ms":15000}', 15000],
    ['{"period_ms":1000}', 1000],
    ['{"period_ms":300000}', 300000],
    ['{"period_ms":999}', null],
    ['{"period_ms":300001}', null],
    ['{"period_ms":"15000"}', null],
    ['{"period_ms":null}', null],
    ['{}', null],
    ['null', null],
    ['', null],
    ['heartbeat', null],
  ];
  for (const [text, want] of cases) assert.equal(readHeartbeat(text), want, text);
});
