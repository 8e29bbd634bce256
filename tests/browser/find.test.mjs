// The steps of "find my board" (web/find.js).

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { FIND_LIMIT_MS, advanceFind, findActive, startFind } from '../../web/find.js';

// Each case: the devices at the start, then scans as [ms, keys]; what the
// search says at the end.
const cases = [
  ['unplugged and back under its name', ['a', 'b'], [[500, ['a', 'b']], [1000, ['a']], [1500, ['a']], [2000, ['a', 'b']]],
    { step: 'found', found: 'b', renamedFrom: null, gone: ['b'] }],
  ['back under a new name', ['a', 'b'], [[1000, ['a']], [2000, ['a', 'c']]],
    { step: 'found', found: 'c', renamedFrom: 'b', gone: ['b'] }],
  ['a device plugged in first is no answer', ['a'], [[1000, ['a', 'x']], [2000, ['x']], [3000, ['x', 'a']]],
    { step: 'found', found: 'a', renamedFrom: null, gone: ['a'] }],
  ['a hub: several gone at once', ['a', 'b', 'c'], [[1000, ['a']]],
    { step: 'replug', found: null, renamedFrom: null, gone: ['b', 'c'] }],
  ['a hub back: its old names first, no rename claimed', ['a', 'b', 'c'], [[1000, ['a']], [2000, ['a', 'x', 'c']]],
    { step: 'found', found: 'c', renamedFrom: null, gone: ['b', 'c'], several: true }],
  ['a hub over two scans', ['a', 'b', 'c'], [[1000, ['a', 'b']], [1500, ['a']]],
    { step: 'replug', found: null, renamedFrom: null, gone: ['c', 'b'] }],
  ['nothing unplugged for a minute', ['a'], [[FIND_LIMIT_MS, ['a']], [FIND_LIMIT_MS + 1, ['a']]],
    { step: 'timeout', found: null, renamedFrom: null, gone: [] }],
  ['each step has its own minute', ['a'], [[50000, []], [50000 + FIND_LIMIT_MS, []]],
    { step: 'replug', found: null, renamedFrom: null, gone: ['a'] }],
  ['not replugged for a minute', ['a'], [[50000, []], [50001 + FIND_LIMIT_MS, []]],
    { step: 'timeout', found: null, renamedFrom: null, gone: ['a'] }],
  ['found stays found', ['a'], [[1000, []], [2000, ['a']], [3000, []], [FIND_LIMIT_MS * 2, ['b']]],
    { step: 'found', found: 'a', renamedFrom: null, gone: ['a'] }],
];

test('each step of the search, a hub, and giving up', () => {
  for (const [name, start, scans, want] of cases) {
    let find = startFind(start, 0);
    assert.ok(findActive(find), name);
    for (const [at, keys] of scans) find = advanceFind(find, keys, at);
    const got = { step: find.step, found: find.found, renamedFrom: find.renamedFrom, gone: find.gone };
    if (want.several) got.several = find.several;
    assert.deepEqual(got, want, name);
    assert.equal(findActive(find), want.step === 'unplug' || want.step === 'replug', name);
  }
  assert.equal(findActive(null), false);
});
