// The page's state transitions (web/page_state.js): scans one after another,
// the events of the stream, the watch on the stream's silence, whether the
// service answers, the search for a board, and what the page says of each.

import assert from 'node:assert/strict';
import { test } from 'node:test';

import { parseFacts } from '../../web/facts.js';
import { startFind } from '../../web/find.js';
import { FIND_POLL_MS, POLL_MS, afterProbe, afterScan, afterScanError, afterUpdate, beginFind, downText, endFind,
  factsDue, factsOf, findClock, findMessage, healthDue, healthLine, heard, holdersNote, initialState, isFound, isNew,
  lastUsedWarning, pageTitle, pollDelay, reached, readEvent, readHeartbeat, startWatch, tickWatch }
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
  const { appeared, holders } = state.facts.byPath.get('/dev/cu.a');
  assert.deepEqual({ appeared, holders }, { appeared: 5, holders: [{ pid: 7, command: 'screen' }] });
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

test('a scan failed, a state from a poll or an event: facts kept unless they came, the list gone on an error', () => {
  const facts = parseFacts({ nodes: [{ path: '/dev/cu.a', appeared_ms: 5, holders: [] }] });
  const known = { ...afterScan(initialState(), ports('a'), 1000).state, facts, factsAt: 900, probeFresh: true };
  // Each case: the update; the facts, when they were asked for, whether
  // the list stands, its devices and whether the probe list still answers.
  const cases = [
    ['a poll that did not ask for facts keeps them', { ports: ports('a') },
      { facts, factsAt: 900, scanOk: true, keys: ['a'], probeFresh: true }],
    ['a poll that asked for them, and got none', { ports: ports('a'), facts: null, factsAt: 4000 },
      { facts: null, factsAt: 4000, scanOk: true, keys: ['a'], probeFresh: true }],
    ['an event brings its own', { ports: ports('a', 'b'), facts: null },
      { facts: null, factsAt: 900, scanOk: true, keys: ['a', 'b'], probeFresh: false }],
    ['a failed scan of a poll', { error: '扫描设备失败' },
      { facts, factsAt: 900, scanOk: false, keys: ['a'], probeFresh: false }],
    ['a failed scan of an event, with facts', { error: '扫描设备失败', facts: null },
      { facts: null, factsAt: 900, scanOk: false, keys: ['a'], probeFresh: false }],
  ];
  for (const [name, update, want] of cases) {
    const { state } = afterUpdate(known, update, 5000);
    assert.deepEqual({ facts: state.facts, factsAt: state.factsAt, scanOk: state.scanOk,
      keys: [...state.current.keys()], probeFresh: state.probeFresh }, want, name);
  }
  assert.equal(afterProbe(afterScanError(known)).probeFresh, true);
});

test('whether the service answers: said once per change, its health asked again after it did not', () => {
  const start = { ...initialState(), healthAt: 1000, probeFresh: true };
  // Each case: the answers in turn, as [reachable, reason]; what each
  // step says (changed, back), and the state at the end.
  const cases = [
    ['the first answer', [[true]], [[true, false]], { reachable: true, downReason: null, healthAt: 1000, probeFresh: true }],
    ['an answer again is no change', [[true], [true]], [[true, false], [false, false]],
      { reachable: true, downReason: null, healthAt: 1000, probeFresh: true }],
    ['refused: the health and the probe list forgotten', [[true], [false, 'refused']], [[true, false], [true, false]],
      { reachable: false, downReason: 'refused', healthAt: 0, probeFresh: false }],
    ['a timeout, then a refusal, then back', [[false, 'timeout'], [false, 'refused'], [false, 'refused'], [true]],
      [[true, false], [true, false], [false, false], [true, true]],
      { reachable: true, downReason: null, healthAt: 0, probeFresh: false }],
  ];
  for (const [name, answers, steps, want] of cases) {
    let state = start;
    const told = [];
    for (const [reachable, reason] of answers) {
      const step = reached(state, reachable, reason);
      told.push([step.changed, step.back]);
      state = step.state;
    }
    assert.deepEqual(told, steps, name);
    assert.deepEqual({ reachable: state.reachable, downReason: state.downReason, healthAt: state.healthAt,
      probeFresh: state.probeFresh }, want, name);
  }
});

test('a poll asks for the health while the service is not known to answer and every 10 s; polls come faster while searching', () => {
  const cases = [
    [{ reachable: null, healthAt: 0 }, 0, true],
    [{ reachable: false, healthAt: 5000 }, 5001, true],
    [{ reachable: true, healthAt: 5000 }, 14999, false],
    [{ reachable: true, healthAt: 5000 }, 15000, true],
  ];
  for (const [state, now, want] of cases) assert.equal(healthDue(state, now), want, JSON.stringify([state, now]));
  const searching = beginFind(afterScan(initialState(), ports('a'), 0).state, 0);
  assert.deepEqual([pollDelay(initialState()), pollDelay(searching), pollDelay(endFind(searching))],
    [POLL_MS, FIND_POLL_MS, POLL_MS]);
});

test('what the page says of the service: its health, and what it says while the service does not answer', () => {
  const health = [
    [{ kind: 'ok', data: { status: 'ok', version: '0.2.0' } }, { kind: 'ok', text: '服务运行中 · 版本 0.2.0' }],
    [{ kind: 'ok', data: { status: 'ok' } }, { kind: 'ok', text: '服务运行中' }],
    [{ kind: 'ok', data: { status: 'degraded', version: '' } }, { kind: 'warn', text: '服务状态：degraded' }],
    [{ kind: 'ok', data: null }, { kind: 'warn', text: '服务状态：未知' }],
    [{ kind: 'fail', error: '内部错误' }, { kind: 'warn', text: '服务异常：内部错误' }],
  ];
  for (const [reply, want] of health) assert.deepEqual(healthLine(reply), want, JSON.stringify(reply));
  assert.deepEqual(downText('timeout').health, { kind: 'warn', text: '无响应' });
  assert.deepEqual(downText('refused').health, { kind: 'down', text: '无法连接服务' });
  assert.equal(downText(undefined), downText('refused'), 'an unknown reason is a refusal');

  const base = 'Varnel 串口设备';
  const arrived = afterScan(afterScan(initialState(), ports('a'), 0).state, ports('a', 'b', 'c'), 1000).state;
  const oneLeft = afterScan(arrived, ports('a', 'c'), 2000).state;
  const name = (key) => (key === 'c' ? '温湿度节点' : key);
  // Each case: the state, whether the tab is hidden; the tab's title.
  const titles = [
    ['all well, shown', arrived, false, base],
    ['an arrival, hidden: named', arrived, true, '（新）b、温湿度节点 · Varnel'],
    ['only those still present', oneLeft, true, '（新）温湿度节点 · Varnel'],
    ['nothing new', afterScan(initialState(), ports('a'), 0).state, true, base],
    ['not answering comes first', reached(arrived, false, 'timeout').state, true, `（无响应）${base}`],
    ['refused', reached(arrived, false, 'refused').state, false, `（无法连接）${base}`],
  ];
  for (const [what, state, hidden, want] of titles) assert.equal(pageTitle(state, { base, hidden, name }), want, what);
});

test('the search for a board from the page: begun only on a list, moved on by the clock, and what its box says', () => {
  const listed = afterUpdate(initialState(), { ports: [...ports('a', 'b'), port('cu.Bluetooth-Incoming-Port')],
    facts: parseFacts({ nodes: [{ path: '/dev/cu.Bluetooth-Incoming-Port', builtin: 'bluetooth_incoming' }] }) }, 0)
    .state;
  const before = initialState();
  assert.equal(beginFind(before, 0), before, 'nothing to compare before the first scan');
  assert.deepEqual(beginFind(afterScan(initialState(), [], 0).state, 0).find, { step: 'nothing' });
  const searching = beginFind(listed, 0);
  assert.deepEqual([...searching.find.known], ['a', 'b'], 'boards only');
  assert.equal(findClock(searching, 30000), searching, 'a quiet second changes nothing');
  assert.equal(findClock(searching, 61000).find.step, 'timeout');
  const failed = afterScanError(searching);
  assert.equal(findClock(failed, 61000), failed, 'no list, no verdict');
  assert.equal(endFind(searching).find, null);

  const current = afterScan(initialState(), ports('a', 'c'), 0).state.current;
  const name = (key) => (key === 'a' ? '温湿度节点' : key);
  // Each case: the search; what its box says.
  const cases = [
    [startFind(['a'], 0), { title: '请拔下开发板', text: '只拔下要找的那一块，其他设备不用动。', close: '取消' }],
    [{ ...startFind(['a'], 0), step: 'replug', gone: ['a'] },
      { title: '请重新插上', text: '已看到 温湿度节点 拔出，把它插回去（换个 USB 口也行）。', close: '取消' }],
    [{ ...startFind(['a', 'b'], 0), step: 'replug', gone: ['a', 'b'] }, { title: '请重新插上',
      text: '同时有 2 个设备消失了，拔下的可能是 USB 集线器（扩展坞）。插回后会标出第一个重新出现的设备；要准确找出开发板，请只拔它本身再试。',
      close: '取消' }],
    [{ step: 'found', found: 'a', renamedFrom: null, several: false },
      { title: '就是它', text: '温湿度节点：/dev/cu.a，已在列表中标出。', close: '关闭' }],
    [{ step: 'found', found: 'c', renamedFrom: 'b', several: true }, { title: '就是它',
      text: 'c：/dev/cu.c，已在列表中标出。重新插上后名称变了：原来是 b，现在是 c。同时出现了不止一个设备，标出的是第一个。',
      close: '关闭' }],
    [{ step: 'found', found: 'x', renamedFrom: null, several: false },
      { title: '就是它', text: 'x：x，已在列表中标出。', close: '关闭' }],
    [{ step: 'timeout' }, { title: '没有找到', text: '60 秒内没有看到设备拔下或插上，已停止寻找。', close: '关闭' }],
    [{ step: 'nothing' }, { title: '没有可找的设备', text: '列表里还没有开发板：插上它，它会出现在列表里。', close: '关闭' }],
  ];
  for (const [find, want] of cases) assert.deepEqual(findMessage(find, current, name), want, JSON.stringify(find));
  const found = { ...listed, find: { step: 'found', found: 'b' } };
  assert.deepEqual([isFound(found, 'b'), isFound(found, 'a'), isFound(searching, 'b')], [true, false, false]);
});

test('what a device\'s facts say: the service\'s time else the page\'s, and a word on holders only where it matters', () => {
  const seen = afterScan(afterScan(initialState(), ports('a'), 0).state, ports('a', 'b'), 7000).state;
  const facts = (complete) => parseFacts({ holders_complete: complete, nodes: [
    { path: '/dev/cu.a', appeared_ms: 5, holders: [{ pid: 9, command: 'screen' }] },
    { path: '/dev/tty.a', appeared_ms: 3, holders: [{ pid: 12, command: 'minicom' }] },
    { path: '/dev/cu.b', holders: [] },
  ] });
  const device = (state, key) => state.current.get(key);
  // Each case: the facts the page has, the device; what the page knows.
  const cases = [
    ['no facts at all: the page\'s own time, and nothing claimed', null, 'b',
      { appeared: 7000, holders: [], complete: true }],
    ['the service\'s time first, every holder of either node', facts(true), 'a',
      { appeared: 3, holders: [{ pid: 9, command: 'screen' }, { pid: 12, command: 'minicom' }], complete: true }],
    ['holders may be missing', facts(false), 'b', { appeared: 7000, holders: [], complete: false }],
  ];
  for (const [name, given, key, want] of cases) {
    const state = { ...seen, facts: given };
    assert.deepEqual(factsOf(state, device(state, key)), want, name);
  }
  assert.equal(factsOf(initialState(), { key: 'x', nodes: ['/dev/cu.x'] }).appeared, null);

  // Each case: holders and whether the service saw everything; what the
  // command menu says.
  const screen = { pid: 9, command: 'screen' };
  const notes = [
    [[], true, null],
    [[], false, { kind: 'unseen',
      text: '没看到占用它的程序。不过有些程序无法查看（例如其他用户的），端口打不开时，可能是它们占着。' }],
    [[screen], true, { kind: 'held', text: '已被 screen（pid 9）占用' }],
    [[screen], false, { kind: 'held', text: '已被 screen（pid 9）占用' }],
    [[screen, { pid: 12, command: 'minicom' }], false, { kind: 'held', text: '已被 screen（pid 9）、minicom（pid 12）占用' }],
  ];
  for (const [holders, complete, want] of notes) {
    assert.deepEqual(holdersNote({ holders, complete }), want, JSON.stringify([holders, complete]));
  }
  assert.deepEqual([isNew(seen, 'b'), isNew(seen, 'a')], [true, false]);
});

test('the board used last, gone, with only Bluetooth ports left: a warning', () => {
  const name = (key) => (key === 'usbserial-1420' ? '温湿度节点' : key);
  // The facts call the paired devices' ports Bluetooth, and the Mac's own one built in.
  const bluetooth = new Set(['HC-05', 'Redmi-Buds', 'Bluetooth-Incoming-Port']);
  const scanned = (...keys) => {
    const list = [...ports(...keys), ...ports('Bluetooth-Incoming-Port')];
    const facts = parseFacts({ nodes: list.map(({ port_name: path }) => ({ path,
      bluetooth: bluetooth.has(path.replace(/^\/dev\/(cu|tty)\./, '')),
      builtin: path.endsWith('Bluetooth-Incoming-Port') ? 'bluetooth_incoming' : null })) });
    return afterUpdate(initialState(), { ports: list, facts }, 0).state;
  };
  // Each case: the board used last, the boards listed; the warning.
  const cases = [
    ['none used yet', '', ['HC-05'], null],
    ['still here', 'usbserial-1420', ['usbserial-1420', 'HC-05'], null],
    ['gone, other USB boards left', 'usbserial-1420', ['usbmodem1101', 'HC-05'], null],
    ['gone, nothing left', 'usbserial-1420', [], null],
    ['gone, only Bluetooth-like ports left', 'usbserial-1420', ['HC-05', 'Redmi-Buds'],
      '上次使用的 温湿度节点 不在了，剩下的 2 个端口看起来是蓝牙设备，不是 USB 开发板。有些工具会自动选中它们，上传或打开前请先确认端口。'],
  ];
  for (const [what, last, keys, want] of cases) assert.equal(lastUsedWarning(scanned(...keys), last, name), want, what);
  const unknown = afterScan(initialState(), ports('HC-05', 'Redmi-Buds'), 0).state;
  assert.equal(lastUsedWarning(unknown, 'usbserial-1420', name), null, 'without facts, nothing is claimed');
});

test('nodes only the facts name (the kernel\'s own ports) are listed, the scan\'s kept between facts', () => {
  const facts = parseFacts({ nodes: [
    { path: '/dev/ttyUSB0', board: 'usb:1-1', usb: { vid: 0x0403, pid: 0x6001 } },
    { path: '/dev/cu.a', board: 'name:a' }, { path: '/dev/tty.a', board: 'name:a' },
  ] });
  const first = afterUpdate(initialState(), { ports: ports('a'), facts, factsAt: 0 }, 0).state;
  assert.deepEqual(first.devices.map((d) => [d.key, d.nodes, d.board]),
    [['a', ['/dev/cu.a', '/dev/tty.a'], 'name:a'], ['ttyUSB0', ['/dev/ttyUSB0'], 'usb:1-1']]);
  // A poll without facts: a new cu. node from the scan, the kernel's port kept from the facts.
  const later = afterUpdate(first, { ports: ports('a', 'b') }, 2000).state;
  assert.deepEqual(later.devices.map((d) => [d.key, d.board]), [['a', 'name:a'], ['b', 'key:b'], ['ttyUSB0', 'usb:1-1']]);
  // Facts that no longer name it: gone.
  const unplugged = afterUpdate(later, { ports: ports('a'), facts: parseFacts({ nodes: [] }) }, 3000).state;
  assert.deepEqual(unplugged.devices.map((d) => d.key), ['a']);
  // A refusal: the scan alone.
  const refused = afterUpdate(first, { ports: ports('a'), facts: null }, 3000).state;
  assert.deepEqual(refused.devices.map((d) => d.key), ['a']);
});
