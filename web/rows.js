// The device rows. Each row is made once per device and then changed in
// place, touching only the text that differs: rebuilding a row would drop a
// text selection, close an open menu and lose a name being typed, all of
// which must survive the poll every two seconds.

import { el } from './dom.js';
import { chipHint } from './hints.js';
import { BAUD_RATES, NICKNAME_MAX } from './store.js';
import { TERMINALS, terminalCommand } from './terminal.js';

/** Sets a node's text only when it differs (a rewrite ends a selection in it). */
export function setText(node, value) {
  if (node.textContent !== value) node.textContent = value;
}

export function show(node, visible) {
  if (node.hidden === visible) node.hidden = !visible;
}

/**
 * Keeps `list`'s children in the order of `items`, one per key: existing
 * rows are updated, missing ones created, and only rows out of place are
 * moved. Rows whose item is gone are removed unless `keep(row)` says the
 * user is busy in them; those stay at the end.
 */
export function syncRows(list, rows, items, { keyOf, create, update, keep = () => false, retire = () => {} }) {
  let cursor = list.firstChild;
  const seen = new Set();
  for (const item of items) {
    const key = keyOf(item);
    seen.add(key);
    let row = rows.get(key);
    if (!row) {
      row = create(item);
      rows.set(key, row);
    }
    update(row, item);
    if (row.li === cursor) cursor = cursor.nextSibling;
    else list.insertBefore(row.li, cursor);
  }
  for (const [key, row] of rows) {
    if (seen.has(key)) continue;
    if (keep(row)) {
      retire(row);
      continue;
    }
    row.li.remove();
    rows.delete(key);
  }
}

/**
 * The rows of possible boards. `view` answers what the rows show beyond the
 * device itself: nickname(key), isNew(key), baud(), and the actions
 * copy(text, button), rename(key, name) and setBaud(baud).
 */
export class BoardRows {
  constructor(list, view) {
    this.list = list;
    this.view = view;
    this.rows = new Map();
  }

  update(devices) {
    syncRows(this.list, this.rows, devices, {
      keyOf: (d) => d.key,
      create: (d) => this.create(d),
      update: (row, d) => this.fill(row, d),
      keep: (row) => row.form !== null && !row.form.hidden,
      retire: (row) => {
        row.li.classList.add('is-gone');
        show(row.goneMark, true);
      },
    });
  }

  /** Rewrites every built command menu, after the baud rate changed. */
  refreshCommands() {
    for (const row of this.rows.values()) fillMenu(row.menu, row.device.open, this.view.baud());
  }

  create(device) {
    const row = { device, form: null, detailsSig: '' };
    row.name = el('span', { className: 'device-name' });
    row.newMark = el('span', { className: 'mark new-mark', hidden: true }, '新接入');
    row.goneMark = el('span', { className: 'mark gone-mark', hidden: true }, '已拔出');
    row.hint = el('button', { type: 'button', className: 'hint-chip', hidden: true, 'aria-expanded': 'false' });
    row.keyNote = el('span', { className: 'device-key', hidden: true });
    row.port = el('code', { className: 'port' });
    row.copy = el('button', { type: 'button', className: 'button small copy', 'aria-label': '复制端口' }, '复制');
    row.menu = commandMenu(this.view, () => row.device.open);
    row.twin = el('code', { className: 'port twin-port' });
    row.twinBox = el('span', { className: 'twin', hidden: true, title: '同一个设备的 tty. 节点：打开时会等待载波信号，一般用不到' },
      '另有 ', row.twin);
    row.rename = el('button', { type: 'button', className: 'button small quiet rename' }, '命名');
    row.hintText = el('p', { className: 'hint-text', hidden: true });
    row.details = el('dl', { className: 'details', hidden: true });
    row.li = el('li', { className: 'device', dataset: { key: device.key } },
      el('div', { className: 'device-row' },
        el('div', { className: 'device-title' }, row.name, row.newMark, row.goneMark, row.keyNote, row.hint),
        el('div', { className: 'device-open' }, row.port, row.copy, row.menu.root),
        el('div', { className: 'device-more' }, row.twinBox, row.rename)),
      row.hintText,
      row.details);

    row.copy.addEventListener('click', () => this.view.copy(row.device.open, row.copy));
    row.hint.addEventListener('click', () => {
      const open = row.hintText.hidden;
      show(row.hintText, open);
      row.hint.setAttribute('aria-expanded', String(open));
    });
    row.rename.addEventListener('click', () => this.openRename(row));
    return row;
  }

  fill(row, device) {
    row.device = device;
    const nickname = this.view.nickname(device.key);
    setText(row.name, nickname || device.key || '（无名称）');
    show(row.keyNote, nickname !== '');
    setText(row.keyNote, device.key);
    const isNew = this.view.isNew(device.key);
    show(row.newMark, isNew);
    show(row.goneMark, false);
    row.li.classList.toggle('is-new', isNew);
    row.li.classList.remove('is-gone');

    const hint = chipHint(device.key);
    show(row.hint, hint !== null);
    if (hint) {
      setText(row.hint, `推测：${hint.short}`);
      const explanation = `推测，并非检测结果：${hint.family}。依据：${hint.rule}`;
      if (row.hint.title !== explanation) row.hint.title = explanation;
      setText(row.hintText, explanation);
    } else {
      show(row.hintText, false);
    }

    setText(row.port, device.open);
    if (row.copy.getAttribute('aria-label') !== `复制 ${device.open}`) {
      row.copy.setAttribute('aria-label', `复制 ${device.open}`);
    }
    show(row.twinBox, device.twins.length > 0);
    setText(row.twin, device.twins.join(' · '));
    setText(row.rename, nickname ? '改名' : '命名');
    if (row.rename.getAttribute('aria-label') !== `给 ${device.key} 起名`) {
      row.rename.setAttribute('aria-label', `给 ${device.key} 起名`);
    }

    const detailsSig = JSON.stringify(device.details);
    if (detailsSig !== row.detailsSig) {
      row.detailsSig = detailsSig;
      row.details.replaceChildren(...device.details.map((d) => el('div', null,
        el('dt', null, d.label), el('dd', { className: d.mono ? 'mono' : '' }, d.value))));
      show(row.details, device.details.length > 0);
    }
    fillMenu(row.menu, device.open, this.view.baud());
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

/**
 * "命令": a disclosure with the baud rate and one button per terminal
 * program, each copying its command line. Its contents are made when it is
 * first opened, since most rows never open it.
 */
export function commandMenu(view, openNode) {
  const summary = el('summary', { className: 'button small', 'aria-label': '复制终端命令' }, '命令');
  const root = el('details', { className: 'command-menu' }, summary);
  const menu = { root, built: false, lines: [], select: null };
  root.addEventListener('toggle', () => {
    if (!root.open) return;
    if (!menu.built) buildMenu(menu, view, openNode);
    fillMenu(menu, openNode(), view.baud());
  });
  root.addEventListener('keydown', (event) => {
    if (event.key === 'Escape' && root.open) {
      root.open = false;
      summary.focus();
    }
  });
  return menu;
}

function buildMenu(menu, view, openNode) {
  menu.built = true;
  menu.select = el('select', { className: 'baud' },
    BAUD_RATES.map((b) => el('option', { value: String(b) }, String(b))));
  menu.select.addEventListener('change', () => view.setBaud(Number(menu.select.value)));
  menu.lines = TERMINALS.map((t) => {
    const code = el('code', null);
    const button = el('button', { type: 'button', className: 'command-line', dataset: { terminal: t.id } },
      el('span', { className: 'command-label' }, `复制 ${t.label} 命令`), code);
    button.addEventListener('click', () => view.copy(terminalCommand(t.id, openNode(), view.baud()), button));
    return { id: t.id, code };
  });
  menu.root.append(el('div', { className: 'menu' },
    el('label', { className: 'baud-label' }, '波特率', menu.select),
    el('div', { className: 'command-lines' }, menu.lines.map((l) => l.code.parentNode))));
}

function fillMenu(menu, openNode, baud) {
  if (!menu.built) return;
  if (menu.select.value !== String(baud)) menu.select.value = String(baud);
  for (const line of menu.lines) setText(line.code, terminalCommand(line.id, openNode, baud));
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
          row.sig = sig;
          row.nodes.replaceChildren(...d.nodes.map((n) => el('code', { className: 'port' }, n)));
        }
      },
    });
  }
}
