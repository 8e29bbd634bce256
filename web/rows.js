// The device rows. Each row is made once per device and then changed in
// place, touching only the text that differs: rebuilding a row would drop a
// text selection, close an open menu and lose a name being typed, all of
// which must survive every update the stream (or a poll) brings.

import { relativeTime } from './changelog.js';
import { el, setText, show, syncRows } from './dom.js';
import { fillMenu, prepareMenu } from './command_menu.js';
import { killCommand } from './facts.js';
import { holdersBlock } from './holders.js';
import { chipHint, explainHint } from './hints.js';
import { hardwareLines } from './identity.js';
import { NICKNAME_MAX } from './store.js';
import { platformioLine, terminalCommand } from './terminal.js';
import { explainTrust, nameTrust } from './trust.js';

// How many characters of a path the node column holds (style.css,
// .device-open .port): a longer node gets the width of the row (.is-long).
const NODE_COLUMN_CHARS = 27;

const SIBLING_NOTES = {
  interfaces: '同一个 USB 设备的其他串口：',
  drivers: '同一个转接器被两个驱动认领，通常只有一个能用；另一个节点：',
  guessed: '推测（按名称）是同一块板的其他节点：',
};

// The parts of a row that fill() changes, by their selector in prototypeRow().
const ROW_PARTS = {
  name: '.device-name',
  newMark: '.new-mark',
  foundMark: '.found-mark',
  usedMark: '.used-mark',
  goneMark: '.gone-mark',
  keyNote: '.device-key',
  hint: '.hint-chip',
  trust: '.trust-chip',
  age: '.age',
  identity: '.device-identity',
  port: '.port',
  copy: '.copy',
  menuRoot: '.command-menu',
  twinBox: '.twin',
  twin: '.twin-port',
  rename: '.rename',
};

// The parts below a row's line that most rows never show: made when first
// needed, in this order, so that a hundred rows clone less.
const LATE_PARTS = [
  ['hintText', 'p', 'hint-text'],
  ['trustText', 'p', 'trust-text'],
  ['details', 'dl', 'details'],
  ['siblings', 'div', 'siblings'],
  ['holders', 'div', 'holders'],
];

/** The row's late part `name`, made (hidden) if it is not there yet. */
function part(row, name) {
  if (row[name]) return row[name];
  const at = LATE_PARTS.findIndex(([n]) => n === name);
  const [, tag, className] = LATE_PARTS[at];
  const node = el(tag, { className, hidden: true });
  const next = LATE_PARTS.slice(at + 1).map(([n]) => row[n]).find(Boolean) ?? row.form;
  row.li.insertBefore(node, next ?? null);
  row[name] = node;
  return node;
}

/**
 * The rows of possible boards, one per entry of groupBoards(): a device
 * with the others that are the same hardware, and whether another row has
 * the same VID:PID (sameModel). `view` answers what the rows
 * show beyond the device itself: nickname(key), isNew(key), isFound(key),
 * isLastUsed(key), baud(key), facts(device) (page_state.js's factsOf:
 * when it appeared, in ms or null, its holders, and whether holders may be
 * missing), and the actions copy(text, button, key) (key: the
 * device whose node is copied), rename(key, name) and setBaud(key, baud).
 */
export class BoardRows {
  constructor(list, view) {
    this.list = list;
    this.view = view;
    this.rows = new Map();
    this.rowOf = new WeakMap(); // li -> row, for the handlers below
    this.proto = null;

    // One set of handlers for all rows, instead of a set per row.
    const rowAt = (node) => this.rowOf.get(node.closest('li.device'));
    list.addEventListener('click', (event) => {
      // The menu is filled as its summary is activated, before it opens, so
      // a Tab right after Enter already finds the menu's controls.
      const summary = event.target.closest('.command-menu > summary');
      if (summary) {
        const row = rowAt(summary);
        if (row) prepareMenu(row.menu, row.device, view.baud(row.device.key));
        return;
      }
      const button = event.target.closest('button');
      const row = button && rowAt(button);
      if (!row) return;
      const is = (name) => button.classList.contains(name);
      const { key, open } = row.device;
      if (is('copy')) view.copy(open, button, key);
      else if (is('rename')) this.openRename(row);
      else if (is('config-line')) view.copy(platformioLine(row.device), button, key);
      else if (is('path-copy')) view.copy(button.dataset.node, button, key);
      else if (is('command-line')) view.copy(terminalCommand(button.dataset.terminal, open, view.baud(key)), button, key);
      else if (is('kill')) view.copy(killCommand({ pid: Number(button.dataset.pid) }), button);
      else if (is('sibling-copy')) view.copy(button.dataset.node, button, button.dataset.key);
      else if (is('hint-chip') || is('trust-chip')) {
        // The explanation is the chip's title, written out on the first tap.
        const text = part(row, is('trust-chip') ? 'trustText' : 'hintText');
        const open = text.hidden;
        if (open) setText(text, button.title);
        show(text, open);
        button.setAttribute('aria-expanded', String(open));
      }
    });
    // "toggle" does not bubble; it is caught on its way down.
    list.addEventListener('toggle', (event) => {
      const menu = event.target;
      if (!(menu instanceof HTMLDetailsElement) || !menu.open || !menu.classList.contains('command-menu')) return;
      const row = rowAt(menu);
      if (row) prepareMenu(row.menu, row.device, view.baud(row.device.key));
    }, true);
    list.addEventListener('change', (event) => {
      const row = event.target.classList.contains('baud') && rowAt(event.target);
      if (row) view.setBaud(row.device.key, Number(event.target.value));
    });
    list.addEventListener('keydown', (event) => {
      const menu = event.key === 'Escape' && event.target.closest('details.command-menu[open]');
      if (!menu) return;
      menu.open = false;
      menu.querySelector('summary').focus();
    });
  }

  update(entries) {
    syncRows(this.list, this.rows, entries, {
      keyOf: (e) => e.device.key,
      create: (e) => this.create(e.device),
      update: (row, e) => this.fill(row, e),
      keep: (row) => row.form !== null && !row.form.hidden,
      retire: (row) => {
        row.li.classList.add('is-gone');
        show(row.goneMark, true);
      },
    });
  }

  /** The row showing the device `key`, alone or with its siblings, or undefined. */
  rowFor(key) {
    for (const row of this.rows.values()) {
      if (row.device.key === key || row.members.some((m) => m.key === key)) return row;
    }
    return undefined;
  }

  /** Rewrites every built command menu, after a baud rate changed. */
  refreshCommands() {
    for (const row of this.rows.values()) fillMenu(row.menu, row.device, this.view.baud(row.device.key));
  }

  // Rows are copies of one prototype: cloning is several times cheaper than
  // building each element, which counts with a hundred boards.
  static prototypeRow() {
    return el('li', { className: 'device' },
      el('div', { className: 'device-row' },
        el('div', { className: 'device-title' },
          el('span', { className: 'device-name' }),
          el('span', { className: 'mark found-mark', hidden: true }, '就是它'),
          el('span', { className: 'mark new-mark', hidden: true }, '新接入'),
          el('span', { className: 'mark used-mark', hidden: true }, '上次使用'),
          el('span', { className: 'mark gone-mark', hidden: true }, '已拔出'),
          el('span', { className: 'device-key', hidden: true }),
          el('button', { type: 'button', className: 'hint-chip', hidden: true, 'aria-expanded': 'false' }),
          el('button', { type: 'button', className: 'trust-chip', hidden: true, 'aria-expanded': 'false' }),
          el('span', { className: 'age', hidden: true }),
          el('span', { className: 'device-identity', hidden: true })),
        el('div', { className: 'device-open' },
          el('code', { className: 'port', title: '要打开的节点：macOS 上的 cu. 节点不等待载波信号，打开即可收发' }),
          el('span', { className: 'device-actions' },
            el('button', { type: 'button', className: 'button small copy' }, '复制'),
            el('details', { className: 'command-menu' },
              el('summary', { className: 'button small', 'aria-label': '复制终端命令' }, '命令')))),
        el('div', { className: 'device-more' },
          el('span', { className: 'twin', hidden: true, title: '同一个设备的 tty. 节点：打开时会等待载波信号，一般用不到' },
            '另有 ', el('code', { className: 'port twin-port' })),
          el('button', { type: 'button', className: 'button small quiet rename' }, '起名'))));
  }

  create(device) {
    if (!this.proto) {
      this.proto = BoardRows.prototypeRow();
      const all = [...this.proto.getElementsByTagName('*')];
      this.paths = Object.fromEntries(Object.entries(ROW_PARTS)
        .map(([name, selector]) => [name, all.indexOf(this.proto.querySelector(selector))]));
    }
    const li = this.proto.cloneNode(true);
    li.dataset.key = device.key;
    // Each part is found by its place among the row's elements, known from
    // the prototype: much cheaper than a selector query per part and row.
    const row = { li, device, members: [], form: null, detailsSig: '[]', holdersSig: '', siblingsSig: '' };
    for (const [name] of LATE_PARTS) row[name] = null;
    const all = li.getElementsByTagName('*');
    for (const name in this.paths) row[name] = all[this.paths[name]];
    row.menu = { root: row.menuRoot, built: false, lines: [], select: null };
    this.rowOf.set(li, row);
    return row;
  }

  fill(row, { device, members, kind, sameModel = false }) {
    row.device = device;
    row.members = members;
    const nickname = this.view.nickname(device.key);
    setText(row.name, shownName(nickname, device.key));
    show(row.keyNote, nickname !== '');
    setText(row.keyNote, device.key);
    const isNew = this.view.isNew(device.key) || members.some((m) => this.view.isNew(m.key));
    show(row.newMark, isNew);
    show(row.goneMark, false);
    row.li.classList.toggle('is-new', isNew);
    const isFound = this.view.isFound(device.key) || members.some((m) => this.view.isFound(m.key));
    show(row.foundMark, isFound);
    show(row.usedMark, this.view.isLastUsed(device.key) || members.some((m) => this.view.isLastUsed(m.key)));
    row.li.classList.toggle('is-found', isFound);
    row.li.classList.remove('is-gone');

    // What the facts know of the hardware; the guesses from the name only
    // where they know nothing.
    const hardware = hardwareLines(device, sameModel);
    const guessed = device.usb === null;
    const headline = hardware?.headline ?? (device.bluetooth ? '蓝牙串口，不是 USB 开发板' : null);
    show(row.identity, headline !== null);
    setText(row.identity, headline ?? '');
    const hint = guessed ? chipHint(device.key) : null;
    show(row.hint, hint !== null);
    if (hint) {
      setText(row.hint, `推测：${hint.short}`);
      const explanation = explainHint(hint);
      if (row.hint.title !== explanation) row.hint.title = explanation;
      if (row.hintText && !row.hintText.hidden) setText(row.hintText, explanation);
    } else {
      if (row.hintText) show(row.hintText, false);
    }
    const trust = nameTrust(device.stability);
    show(row.trust, trust !== null);
    if (trust) {
      setText(row.trust, guessed ? `推测：${trust.label}` : trust.label);
      const explanation = explainTrust(trust, guessed);
      if (row.trust.title !== explanation) row.trust.title = explanation;
      if (row.trust.dataset.kind !== trust.kind) row.trust.dataset.kind = trust.kind;
      row.trust.classList.toggle('is-guess', guessed);
      if (row.trustText && !row.trustText.hidden) setText(row.trustText, explanation);
    } else {
      if (row.trustText) show(row.trustText, false);
    }
    fillSiblings(row, members, kind);

    setText(row.port, device.open);
    row.li.classList.toggle('is-long', device.open.length > NODE_COLUMN_CHARS);
    if (row.copy.getAttribute('aria-label') !== `复制 ${device.open}`) {
      row.copy.setAttribute('aria-label', `复制 ${device.open}`);
    }
    show(row.twinBox, device.twins.length > 0);
    setText(row.twin, device.twins.join(' · '));
    // The spoken name starts with the visible one, so a voice command that
    // says what it sees ("起名") finds the button. "起名" rather than "命名",
    // which a glance takes for the "命令" beside it.
    const renameText = nickname ? '改名' : '起名';
    setText(row.rename, renameText);
    if (row.rename.getAttribute('aria-label') !== `${renameText} ${device.key}`) {
      row.rename.setAttribute('aria-label', `${renameText} ${device.key}`);
    }

    const facts = this.view.facts(members.length ? { ...device, nodes: [device, ...members].flatMap((d) => d.nodes) }
      : device);
    show(row.age, facts.appeared !== null);
    if (facts.appeared === null) delete row.age.dataset.at;
    else if (row.age.dataset.at !== String(facts.appeared)) {
      row.age.dataset.at = String(facts.appeared);
      setText(row.age, agoText(facts.appeared, Date.now()));
    }
    fillHolders(row, facts.holders);

    const details = hardware?.details ?? device.details;
    const detailsSig = JSON.stringify(details);
    if (detailsSig !== row.detailsSig) {
      part(row, 'details').replaceChildren(...details.map(detailItem));
      show(row.details, details.length > 0);
      row.detailsSig = detailsSig;
    }
    row.menu.facts = facts;
    fillMenu(row.menu, device, this.view.baud(device.key));
  }

  openRename(row) {
    if (!row.form) {
      row.input = el('input', { type: 'text', className: 'rename-input', maxLength: NICKNAME_MAX,
        placeholder: '例如 温湿度节点', autocomplete: 'off' });
      const clear = el('button', { type: 'button', className: 'button small quiet' }, '清除名称');
      const cancel = el('button', { type: 'button', className: 'button small quiet' }, '取消');
      row.form = el('form', { className: 'rename-form', hidden: true },
        el('label', null, '名称', row.input),
        el('button', { type: 'submit', className: 'button small' }, '保存'), cancel, clear);
      const close = () => {
        show(row.form, false);
        row.rename.focus();
      };
      row.form.addEventListener('submit', (event) => {
        event.preventDefault();
        this.view.rename(row.device.key, row.input.value);
        close();
      });
      cancel.addEventListener('click', close);
      clear.addEventListener('click', () => {
        this.view.rename(row.device.key, '');
        close();
      });
      row.form.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') close();
      });
      row.li.append(row.form);
    }
    row.input.value = this.view.nickname(row.device.key);
    show(row.form, true);
    row.input.focus();
    row.input.select();
  }
}

// The other devices that are the same hardware, each with its node to copy.
function fillSiblings(row, members, kind) {
  const sig = members.length ? `${kind}\n${members.map((m) => m.open).join('\n')}` : '';
  if (sig === row.siblingsSig) return;
  row.siblingsSig = sig;
  show(part(row, 'siblings'), members.length > 0);
  if (members.length === 0) {
    row.siblings.replaceChildren();
    return;
  }
  row.siblings.dataset.kind = kind;
  row.siblings.replaceChildren(el('span', { className: 'siblings-note' }, SIBLING_NOTES[kind]),
    ...members.map((m) => el('span', { className: 'sibling' },
      el('code', { className: 'port' }, m.open),
      el('button', { type: 'button', className: 'button small quiet sibling-copy', dataset: { node: m.open, key: m.key },
        'aria-label': `复制 ${m.open}` }, '复制'))));
}

// One detail of a row: its label and value; a path comes with its copy button.
function detailItem(d) {
  return el('div', { className: d.copy ? 'is-path' : '' },
    el('dt', null, d.label),
    el('dd', { className: d.mono ? 'mono' : '' }, d.copy ? el('code', { className: 'port' }, d.value) : d.value),
    d.copy ? el('button', { type: 'button', className: 'button small quiet path-copy', dataset: { node: d.value },
      'aria-label': `复制 ${d.value}` }, '复制') : null);
}

/** What a device is called on the page: its nickname, else its node name, else a note that it has neither. */
export function shownName(nickname, key) {
  return nickname || key || '（无名称）';
}

/** "3 分钟前接入": how long ago a node appeared. */
export function agoText(at, now) {
  return `${relativeTime(at, now)}接入`;
}

// Who holds the device open (see holders.js).
function fillHolders(row, holders) {
  const sig = holders.map((h) => `${h.pid} ${h.command}`).join('\n');
  if (sig === row.holdersSig) return;
  row.holdersSig = sig;
  row.li.classList.toggle('is-held', holders.length > 0);
  show(part(row, 'holders'), holders.length > 0);
  row.holders.classList.toggle('is-many', holders.length > 1);
  row.holders.replaceChildren(...holdersBlock(holders));
}

/** The rows of built-in ports: name, why it is built in, and its nodes. */
export class BuiltinRows {
  constructor(list) {
    this.list = list;
    this.rows = new Map();
  }

  update(devices) {
    syncRows(this.list, this.rows, devices, {
      keyOf: (d) => d.key,
      create: (d) => {
        const row = { name: el('span', { className: 'device-name' }), reason: el('span', { className: 'reason' }),
          nodes: el('span', { className: 'nodes' }) };
        row.li = el('li', { className: 'device builtin', dataset: { key: d.key } },
          el('div', { className: 'device-title' }, row.name, row.reason), row.nodes);
        return row;
      },
      update: (row, d) => {
        setText(row.name, d.key);
        setText(row.reason, d.builtin);
        const sig = d.nodes.join('\n');
        if (row.sig !== sig) {
          row.nodes.replaceChildren(...d.nodes.map((n) => el('code', { className: 'port' }, n)));
          row.sig = sig;
        }
      },
    });
  }
}
