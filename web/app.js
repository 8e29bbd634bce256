// The page's composition root: its state, and the parts that keep it
// current (source.js), show it (page_view.js, rows.js, strip.js, probe.js),
// find the user's board (find_flow.js) and run the service's other actions
// (actions.js), wired to one another. Every change of the state is one of
// page_state.js's transitions.

import { clearDownResult, wireActions } from './actions.js';
import { copy } from './clipboard.js';
import { FindFlow } from './find_flow.js';
import { afterHealth, afterProbe, afterUpdate, factsOf, healthLine, initialState, isFound, isNew, reached }
  from './page_state.js';
import { PageView } from './page_view.js';
import { PortlessList } from './portless.js';
import { ProbeList } from './probe.js';
import { BoardRows, BuiltinRows, shownName } from './rows.js';
import { StateSource } from './source.js';
import { baudStore, lastUsedStore, nicknameStore, safeStorage } from './store.js';
import { ArrivalStrip } from './strip.js';

const $ = (id) => document.getElementById(id);

const storage = safeStorage(() => window.localStorage);
const nicknames = nicknameStore(storage);
const bauds = baudStore(storage);
const lastUsed = lastUsedStore(storage);

let state = initialState();
const change = (transition) => {
  state = transition(state);
};
const displayName = (key) => shownName(nicknames.get(key), key);

function storeFailed(what) {
  const note = $('store-note');
  note.textContent = `浏览器存储不可用，${what}只在本页打开期间有效。`;
  note.hidden = false;
}

// What the rows show beyond the devices themselves, and what they change.
const rowsView = {
  nickname: (key) => nicknames.get(key),
  isNew: (key) => isNew(state, key),
  isFound: (key) => isFound(state, key),
  baud: (key) => bauds.get(key),
  isLastUsed: (key) => key === lastUsed.get(),
  facts: (device) => factsOf(state, device),
  // Copying a device's node, or a command with it, makes it the one used last.
  async copy(text, button, key) {
    if (!(await copy(text, button)) || key === undefined || key === lastUsed.get()) return;
    if (!lastUsed.set(key)) storeFailed('上次使用的设备');
    rerender();
  },
  rename(key, name) {
    if (!nicknames.set(key, name)) storeFailed('设备名称');
    rerender();
  },
  setBaud(key, baud) {
    if (!bauds.set(key, baud)) storeFailed('波特率');
    boards.refreshCommands();
  },
};

const boards = new BoardRows($('boards'), rowsView);
const strip = new ArrivalStrip({ strip: $('latest'), when: $('arrival-when'), arrivalBox: $('arrival'),
  removalBox: $('removal') }, {
  copy: (text, button, key) => rowsView.copy(text, button, key),
  displayName,
  // What the old name had that the new one lacks: a nickname, a baud rate.
  carryable(move) {
    const nickname = nicknames.get(move.to.key) ? '' : nicknames.get(move.from.key);
    const baud = bauds.own(move.to.key) === null ? bauds.own(move.from.key) : null;
    return nickname || baud ? { nickname, baud } : null;
  },
  carry(move) {
    const offer = this.carryable(move);
    if (offer?.nickname && !nicknames.set(move.to.key, offer.nickname)) storeFailed('设备名称');
    if (offer?.baud && !bauds.set(move.to.key, offer.baud)) storeFailed('波特率');
    boards.refreshCommands();
    rerender();
  },
});
const probe = new ProbeList({ list: $('probe'), errorBox: $('probe-error'), empty: $('probe-empty'),
  summary: $('probe-summary'), all: $('probe-all'), allLabel: $('probe-all-label') },
  { isBuiltin: (path) => Boolean(state.facts?.byPath.get(path)?.builtin) });
const portless = new PortlessList({ block: $('portless-block'), list: $('portless') });
const view = new PageView({ boards, builtins: new BuiltinRows($('builtins')), portless, strip, probe },
  { name: displayName, lastUsed: () => lastUsed.get(), redraw: rerender });
const find = new FindFlow({ start: $('find-start'), box: $('find'), title: $('find-title'), text: $('find-text'),
  close: $('find-close') }, { state: () => state, change, redraw: rerender, rowFor: (key) => boards.rowFor(key),
  name: displayName, hurry: () => source.hurry() });

// After the user changed something: the page drawn again from the state.
function rerender() {
  try {
    view.render(state);
    find.render(state);
  } catch (err) {
    view.fault(err);
  }
}

function reach(reachable, reason = null) {
  const step = reached(state, reachable, reason);
  if (!step.changed) return;
  state = step.state;
  view.reach(state);
  if (step.back) {
    clearDownResult($('action-result'));
    // The service is back: its stream may be too.
    source.retrySoon();
  }
}

const source = new StateSource(() => state, {
  reach,
  health(reply) {
    change((s) => afterHealth(s, Date.now()));
    view.health(healthLine(reply));
  },
  update(update) {
    if ('error' in update) {
      change((s) => afterUpdate(s, update, Date.now()).state);
      view.scanFailed(update.error);
      return;
    }
    // What one update costs the page, from the data to the updated page, is
    // kept as the single user-timing entry "varnel:update" (bench/page_bench.mjs
    // reads it); the old one is dropped so the timeline does not grow.
    performance.clearMarks('varnel:scan');
    performance.clearMeasures('varnel:update');
    performance.clearMeasures('varnel:complete');
    performance.mark('varnel:scan');
    const step = afterUpdate(state, update, Date.now());
    state = step.state;
    view.render(state);
    find.render(state);
    performance.measure('varnel:update', 'varnel:scan');
    if (step.justFound) find.showFound(state);
  },
  probe(reply) {
    change(afterProbe);
    probe.answer(reply);
  },
  done(fault) {
    view.fault(fault);
    view.settled();
  },
});

wireActions($('action-result'), (reason) => reach(false, reason));
$('rescan').addEventListener('click', () => source.refresh());
document.addEventListener('visibilitychange', () => view.title(state));

// Menus close when the user clicks elsewhere.
document.addEventListener('click', (event) => {
  for (const menu of document.querySelectorAll('details.command-menu[open]')) {
    if (!menu.contains(event.target)) menu.open = false;
  }
});

if (/Linux/.test(navigator.userAgent) && !/Android|CrOS/.test(navigator.userAgent)) {
  $('linux-note').hidden = false;
  // On Linux it is the likeliest reason for an empty list: it comes first.
  const empty = $('boards-empty');
  empty.insertBefore($('linux-note'), empty.querySelector('.empty-title').nextSibling);
}

setInterval(() => {
  try {
    source.clock();
    view.tickTimes();
  } catch (err) {
    view.fault(err);
  }
}, 1000);

source.start();
