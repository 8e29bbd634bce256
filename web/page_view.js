// Draws the page's state: the service's health, and the banner while it
// does not answer; the tab's title; the lists of boards and built-in ports,
// the latest arrival and the change log; the page's own faults. Only what
// differs is changed (see dom.js), so that a selection, an open menu or a
// name being typed survives every update. What is said comes from
// page_state.js.

import { clockTime, moveText, relativeTime } from './changelog.js';
import { el, fill, setText, show, syncRows } from './dom.js';
import { downText, lastUsedWarning, pageTitle } from './page_state.js';
import { agoText } from './rows.js';
import { systemOf, usbIdText } from './identity.js';
import { groupBoards } from './trust.js';

// The first list drawn holds at most this many rows, more than any window
// shows; the rest follow in the next task, so that the first screen is
// painted one frame sooner on a desk with a hundred boards.
const FIRST_ROWS = 40;

const $ = (id) => document.getElementById(id);

export class PageView {
  /**
   * `parts`: the rows of boards (BoardRows) and of built-in ports
   * (BuiltinRows), the USB devices without a port (PortlessList), the
   * arrival strip and the probe list. `page`: name(key)
   * (how the page names a device), lastUsed() (the board used last, or ''),
   * and redraw() (the whole page drawn again from its state).
   */
  constructor(parts, page) {
    this.parts = parts;
    this.page = page;
    this.rowLimit = FIRST_ROWS; // rows drawn now; the rest come in the next task
    this.logRows = new Map(); // log entry -> its row; entries never change
    this.baseTitle = document.title;
  }

  /** Brings the page in line with `state`, but for the search's box (find_flow.js). */
  render(state) {
    if (state.scanOk) this.renderDevices(state);
    if (this.parts.strip.render(state.changes, state.current)) this.tickTimes();
    this.renderLog(state);
    this.title(state);
  }

  /** The banner, the note over the last list and the health line, as far as the service answers. */
  reach(state) {
    const down = state.reachable === false;
    $('offline').hidden = !down;
    document.body.classList.toggle('is-offline', down);
    document.body.classList.toggle('is-stalled', state.downReason === 'timeout');
    if (down) {
      const text = downText(state.downReason);
      setText($('offline-title'), text.title);
      setText($('offline-text'), text.text);
      setText($('stale-note'), text.stale);
      this.health(text.health);
    }
    this.title(state);
  }

  /** The health line: `kind` 'ok', 'warn' or 'down', and its text. */
  health({ kind, text }) {
    $('health').dataset.state = kind;
    setText($('health-text'), text);
  }

  title(state) {
    const title = pageTitle(state, { base: this.baseTitle, hidden: document.visibilityState === 'hidden',
      name: this.page.name });
    if (document.title !== title) document.title = title;
  }

  /**
   * A failed scan replaces the lists with the service's own error text, and
   * the probe list, which answered to the last good scan, goes too.
   */
  scanFailed(text) {
    fill($('ports-error'), text);
    $('ports-error').hidden = false;
    for (const id of ['boards', 'boards-empty', 'builtins-block']) $(id).hidden = true;
    $('ports-summary').textContent = '';
    this.parts.portless.render([], 'macos');
    this.parts.probe.clear('设备扫描失败，待探测列表已清空；扫描恢复后会重新获取。');
  }

  /** A fault of the page itself, shown, or `null` once a round went well: the next round draws everything again. */
  fault(err) {
    const box = $('page-error');
    if (err === null) {
      box.hidden = true;
      return;
    }
    const message = err && err.message ? err.message : String(err);
    setText(box, `本页更新时出错：${message}。页面会继续自动刷新。`);
    box.hidden = false;
  }

  /** After a round: the panels below the list are shown once the whole list is. */
  settled() {
    if (this.rowLimit === Infinity) document.body.classList.remove('is-loading');
  }

  /** The relative times, as the page's clock moves on. */
  tickTimes() {
    const now = Date.now();
    for (const node of document.querySelectorAll('.when[data-at]')) {
      setText(node, relativeTime(Number(node.dataset.at), now));
    }
    for (const node of document.querySelectorAll('.age[data-at]')) {
      setText(node, agoText(Number(node.dataset.at), now));
    }
  }

  renderDevices(state) {
    const { boards, builtins } = this.parts;
    const boardList = state.devices.filter((d) => d.builtin === null);
    const builtinList = state.devices.filter((d) => d.builtin !== null);
    // Boards of one model are told apart by what each row adds to its name.
    const models = new Map();
    for (const d of boardList) if (d.usb) models.set(usbIdText(d.usb), (models.get(usbIdText(d.usb)) ?? 0) + 1);
    const entries = groupBoards(boardList).map((e) => ({
      ...e, sameModel: e.device.usb !== null && models.get(usbIdText(e.device.usb)) > e.members.length + 1,
    }));
    boards.update(entries.length > this.rowLimit ? entries.slice(0, this.rowLimit) : entries);
    if (this.rowLimit !== Infinity) {
      this.rowLimit = Infinity;
      if (entries.length > FIRST_ROWS) setTimeout(() => this.drawRemainingRows());
    }
    builtins.update(builtinList);
    this.parts.portless.render(state.facts?.portless ?? [],
      systemOf(state.devices.flatMap((d) => d.nodes), navigator.userAgent));
    show($('ports-error'), false);
    show($('boards'), boardList.length > 0);
    show($('boards-empty'), boardList.length === 0);
    show($('builtins-block'), builtinList.length > 0);
    setText($('builtins-count'), `（${builtinList.length} 个）`);
    setText($('ports-summary'), `${boardList.length} 个设备 · ${builtinList.length} 个系统端口`);
    const warning = lastUsedWarning(state, this.page.lastUsed(), this.page.name);
    show($('used-warning'), warning !== null);
    if (warning !== null) setText($('used-warning'), warning);
  }

  // The rows left out of the first list. "varnel:complete" (read by
  // bench/page_bench.mjs) is when the whole list stands.
  drawRemainingRows() {
    this.page.redraw();
    performance.measure('varnel:complete', 'varnel:scan');
    document.body.classList.remove('is-loading');
  }

  // New events are added and old ones dropped; the rows in between stay.
  renderLog(state) {
    const { log } = state.changes;
    const { name } = this.page;
    setText($('log-count'), log.length ? `${log.length} 条` : '暂无');
    syncRows($('log'), this.logRows, log, {
      keyOf: (e) => e,
      create: (e) => {
        const row = { name: el('span', { className: 'log-name' }) };
        row.li = el('li', { className: `log-entry is-${e.kind}` },
          el('time', { className: 'log-time', dateTime: new Date(e.at).toISOString() }, clockTime(e.at)),
          el('span', { className: 'log-kind' }, e.kind === 'removal' ? '拔出' : '接入'),
          row.name,
          el('code', { className: 'port' }, e.open));
        return row;
      },
      update: (row, e) => setText(row.name, e.kind === 'move' ? moveText({ from: { key: e.from }, to: e }, name)
        : name(e.key)),
    });
  }
}
