// The record of arrivals and removals (web/changelog.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { LOG_LIMIT, MOVE_MS, emptyChanges, moveText, recordChanges, relativeTime } from '../../web/changelog.js';

const dev = (key) => ({ key, open: `/dev/cu.${key}`, nodes: ['ignored'] });

test('latest arrival and removal each stay until the next of their kind', () => {
  const steps = [
    // [appeared, gone, latest arrival keys, latest removal keys]
    [['a'], [], ['a'], null],
    [[], [], ['a'], null], // a quiet scan changes nothing
    [[], ['b'], ['a'], ['b']],
    [['c', 'd'], [], ['c', 'd'], ['b']], // one scan's arrivals together
    [['e'], ['c'], ['e'], ['c']], // one in, one out: logged as a move
  ];
  let record = emptyChanges();
  steps.forEach(([appeared, gone, arrival, removal], i) => {
    const before = record;
    record = recordChanges(record, { appeared: appeared.map(dev), gone: gone.map(dev) }, 1000 * (i + 1));
    if (!appeared.length && !gone.length) assert.equal(record, before, 'no new record for no change');
    assert.deepEqual(record.arrival?.devices.map((d) => d.key) ?? null, arrival, `step ${i}`);
    assert.deepEqual(record.removal?.devices.map((d) => d.key) ?? null, removal, `step ${i}`);
  });
  assert.deepEqual(record.arrival.devices[0], { key: 'e', open: '/dev/cu.e' });
  assert.equal(record.arrival.at, 5000);
  assert.equal(record.removal.at, 5000);
  assert.deepEqual(record.log.map((e) => `${e.at} ${e.kind} ${e.key}`), [
    '5000 move e', '5000 removal c', '4000 arrival c', '4000 arrival d', '3000 removal b', '1000 arrival a',
  ]);
});

test(`the log keeps the newest ${LOG_LIMIT} events over a day of hot-plug`, () => {
  let record = emptyChanges();
  for (let i = 0; i < 43200; i += 1) { // a change on every poll for a day
    record = recordChanges(record, i % 2 ? { gone: [dev('x')] } : { appeared: [dev('x')] }, i);
  }
  assert.equal(record.log.length, LOG_LIMIT);
  // Each return within MOVE_MS is the same board coming back.
  assert.deepEqual(record.log.slice(0, 2).map((e) => [e.at, e.kind]), [[43199, 'removal'], [43198, 'move']]);
  const many = recordChanges(emptyChanges(), { appeared: Array.from({ length: 30 }, (_, i) => dev(`b${i}`)) }, 1);
  assert.equal(many.log.length, LOG_LIMIT, 'one big batch is cut too');
  assert.equal(many.arrival.devices.length, 30, 'the strip still knows the whole batch');
});

test('a removal followed within 5 s by one arrival is a move, said as such', () => {
  // Each case: scans as [at, appeared, gone]; the latest move as "from>to@at", or null.
  const cases = [
    ['renamed over two scans', [[0, ['a'], []], [1000, [], ['a']], [3000, ['b'], []]], 'a>b@3000'],
    ['same name again', [[0, ['a'], []], [1000, [], ['a']], [3000, ['a'], []]], 'a>a@3000'],
    ['in one scan', [[0, ['a'], []], [2000, ['b'], ['a']]], 'a>b@2000'],
    ['just in time', [[0, ['a'], []], [1000, [], ['a']], [1000 + MOVE_MS, ['b'], []]], `a>b@${1000 + MOVE_MS}`],
    ['too late', [[0, ['a'], []], [1000, [], ['a']], [1001 + MOVE_MS, ['b'], []]], null],
    ['two arrivals at once', [[0, ['a'], []], [1000, [], ['a']], [2000, ['b', 'c'], []]], null],
    ['two gone at once (a hub)', [[0, ['a', 'b'], []], [1000, [], ['a', 'b']], [2000, ['c'], []]], null],
    ['one removal, one move', [[0, ['a'], []], [1000, [], ['a']], [2000, ['b'], []], [3000, ['c'], []]], 'a>b@2000'],
    ['nothing went', [[0, ['a'], []], [1000, ['b'], []]], null],
  ];
  for (const [name, scans, want] of cases) {
    let record = emptyChanges();
    for (const [at, appeared, gone] of scans) {
      record = recordChanges(record, { appeared: appeared.map(dev), gone: gone.map(dev) }, at);
    }
    const { move } = record;
    assert.equal(move && `${move.from.key}>${move.to.key}@${move.at}`, want, name);
    if (move) {
      const entry = record.log.find((e) => e.at === move.at && e.kind === 'move');
      assert.deepEqual(entry, { kind: 'move', key: move.to.key, open: move.to.open, from: move.from.key, at: move.at }, name);
    }
  }
  const move = (from, to) => ({ from: { key: from }, to: { key: to } });
  assert.equal(moveText(move('usbmodem14101', 'usbmodem14201')), 'usbmodem14101 重新出现为 usbmodem14201');
  assert.equal(moveText(move('usbmodem14101', 'usbmodem14101')), 'usbmodem14101 重新出现');
  const nickname = (key) => (key === 'usbmodem14101' ? '温湿度节点' : key);
  assert.equal(moveText(move('usbmodem14101', 'usbmodem14201'), nickname), '温湿度节点 重新出现为 usbmodem14201');
  assert.equal(moveText(move('usbmodem14101', 'usbmodem14101'), nickname), '温湿度节点 重新出现');
});

test('relative times', () => {
  const cases = [
    [0, '刚刚'],
    [999, '刚刚'],
    [1000, '1 秒前'],
    [12_000, '12 秒前'],
    [59_999, '59 秒前'],
    [60_000, '1 分钟前'],
    [3_599_999, '59 分钟前'],
    [3_600_000, '1 小时前'],
    [86_400_000 * 3, '3 天前'],
    [-5000, '刚刚'], // a clock that stepped back
  ];
  for (const [ago, want] of cases) assert.equal(relativeTime(1_000_000_000 - ago, 1_000_000_000), want, String(ago));
});
