// Nicknames and the baud rate in localStorage (web/store.js), over a fake
// storage that can fail the way browsers' do.

import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import {
  BAUDS_MAX, DEFAULT_BAUD, baudStore, cleanNickname, lastUsedStore, loadBaud, nicknameStore, safeStorage, saveBaud,
} from '../../web/store.js';

/** A Storage stand-in. `fail`: 'none', 'write' (full), 'all' (blocked). */
function fakeStorage(initial = {}, fail = 'none') {
  const items = new Map(Object.entries(initial));
  const deny = (op) => {
    if (fail === 'all' || (fail === 'write' && op !== 'get')) {
      const err = new Error('denied');
      err.name = fail === 'all' ? 'SecurityError' : 'QuotaExceededError';
      throw err;
    }
  };
  return {
    items,
    getItem: (k) => (deny('get'), items.has(k) ? items.get(k) : null),
    setItem: (k, v) => (deny('set'), items.set(k, String(v))),
    removeItem: (k) => (deny('remove'), items.delete(k)),
  };
}

test('nicknames are trimmed to one line of at most 40 characters', () => {
  const cases = [
    ['温湿度节点', '温湿度节点'],
    ['  lab\n bench\t2 ', 'lab bench 2'],
    ['   ', ''],
    [42, ''],
    ['一'.repeat(50), '一'.repeat(40)],
    ['😀'.repeat(41), '😀'.repeat(40)], // counted in characters, not UTF-16 units
  ];
  for (const [input, want] of cases) assert.equal(cleanNickname(input), want, String(input));
});

describe('nickname store', () => {
  test('set, read back by a new store (a reload), rename, remove', () => {
    const raw = fakeStorage();
    const first = nicknameStore(safeStorage(raw));
    assert.equal(first.set('usbmodem1101', ' 温湿度节点 '), true);
    assert.equal(nicknameStore(safeStorage(raw)).get('usbmodem1101'), '温湿度节点');
    first.set('usbmodem1101', '气象站');
    assert.equal(nicknameStore(safeStorage(raw)).get('usbmodem1101'), '气象站');
    assert.equal(first.set('usbmodem1101', '  '), true, 'an empty name removes it');
    assert.equal(nicknameStore(safeStorage(raw)).get('usbmodem1101'), '');
  });

  const saved = (value) => ({ 'varnel.nicknames': value });
  const loadCases = [
    ['not JSON', saved('{oops'), {}],
    ['an array', saved('["a"]'), {}],
    ['null', saved('null'), {}],
    ['values that are no names are dropped', saved('{"a":"ok","b":5,"c":"  ","d":null}'), { a: 'ok' }],
    ['a key named like an Object member', saved('{"__proto__":"x","constructor":"y"}'),
      JSON.parse('{"__proto__":"x","constructor":"y"}')],
  ];
  for (const [name, initial, want] of loadCases) {
    test(`left in storage: ${name}`, () => {
      const store = nicknameStore(safeStorage(fakeStorage(initial)));
      for (const [key, value] of Object.entries(want)) assert.equal(store.get(key), value, key);
      assert.equal(store.get('other'), '');
      assert.equal(store.get('toString'), '');
    });
  }

  const failCases = [
    ['full storage', fakeStorage({}, 'write')],
    ['blocked storage', fakeStorage({}, 'all')],
    ['a getter that throws', () => { throw new Error('SecurityError'); }],
  ];
  for (const [name, raw] of failCases) {
    test(`${name}: reports the failure and keeps the name for this visit`, () => {
      const store = nicknameStore(safeStorage(raw));
      assert.equal(store.set('usbmodem1101', '温湿度节点'), false);
      assert.equal(store.get('usbmodem1101'), '温湿度节点');
      assert.equal(store.remove('usbmodem1101'), false);
      assert.equal(store.get('usbmodem1101'), '');
    });
  }
});

test('baud rate: remembered when usual, the default otherwise', () => {
  const cases = [
    [null, DEFAULT_BAUD],
    ['9600', 9600],
    ['921600', 921600],
    ['12345', DEFAULT_BAUD],
    ['abc', DEFAULT_BAUD],
    ['', DEFAULT_BAUD],
  ];
  for (const [kept, want] of cases) {
    const raw = fakeStorage(kept === null ? {} : { 'varnel.baud': kept });
    assert.equal(loadBaud(safeStorage(raw)), want, String(kept));
  }
  const raw = fakeStorage();
  assert.equal(saveBaud(safeStorage(raw), 57600), true);
  assert.equal(loadBaud(safeStorage(raw)), 57600);
  assert.equal(saveBaud(safeStorage(raw), 1234), false, 'an unusual rate is not kept');
  assert.equal(saveBaud(safeStorage(fakeStorage({}, 'write')), 9600), false);
  assert.equal(loadBaud(safeStorage(fakeStorage({}, 'all'))), DEFAULT_BAUD);
});

describe('baud rates per board, and the board used last', () => {
  test('a board without a rate of its own gets the last one chosen; strange kept values are dropped', () => {
    const raw = fakeStorage({ 'varnel.baud': '57600',
      'varnel.bauds': JSON.stringify({ a: 9600, b: 12345, c: '9600', d: 921600 }) });
    const bauds = baudStore(safeStorage(raw));
    assert.deepEqual(['a', 'b', 'c', 'd', 'x'].map((k) => bauds.get(k)), [9600, 57600, 57600, 921600, 57600]);
    assert.deepEqual(['a', 'b'].map((k) => bauds.own(k)), [9600, null]);
    assert.equal(bauds.set('x', 74880), true);
    assert.equal(bauds.set('x', 1234), false, 'not a rate the page offers');
    assert.equal(bauds.get('y'), 74880, 'the last chosen is the new default');
    const again = baudStore(safeStorage(raw));
    assert.deepEqual([again.get('x'), again.get('a'), again.get('y')], [74880, 9600, 74880]);
  });

  test(`at most ${BAUDS_MAX} boards are kept, the ones set longest ago dropped first`, () => {
    const raw = fakeStorage();
    const bauds = baudStore(safeStorage(raw));
    bauds.set('first', 9600);
    for (let i = 0; i < BAUDS_MAX; i += 1) bauds.set(`b${i}`, 19200);
    bauds.set('b0', 38400); // set again: now the newest
    const kept = JSON.parse(raw.items.get('varnel.bauds'));
    assert.equal(Object.keys(kept).length, BAUDS_MAX);
    assert.equal(kept.first, undefined);
    assert.equal(kept.b0, 38400);
  });

  test('a failing storage keeps the choices for the visit and says so', () => {
    for (const fail of ['write', 'all']) {
      const bauds = baudStore(safeStorage(fakeStorage({}, fail)));
      assert.equal(bauds.get('a'), DEFAULT_BAUD);
      assert.equal(bauds.set('a', 9600), false, fail);
      assert.equal(bauds.get('a'), 9600, fail);
      const used = lastUsedStore(safeStorage(fakeStorage({}, fail)));
      assert.equal(used.get(), '');
      assert.equal(used.set('usbmodem1101'), false, fail);
      assert.equal(used.get(), 'usbmodem1101', fail);
    }
    const raw = fakeStorage();
    lastUsedStore(safeStorage(raw)).set('usbmodem1101');
    assert.equal(lastUsedStore(safeStorage(raw)).get(), 'usbmodem1101');
  });
});
