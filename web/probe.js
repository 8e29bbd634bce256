// The probe list: the service's quick-detect answer, one line per device it
// names, built-in ports only when asked for.

import { el, fill, setText } from './dom.js';
import { probeEntries } from './ports.js';

export class ProbeList {
  /**
   * `parts`: the list, its error box, empty note, summary, and the "show all"
   * box and its label. `facts.isBuiltin(path)`: whether the node facts call
   * the node one of the computer's own.
   */
  constructor(parts, facts) {
    this.parts = parts;
    this.facts = facts;
    this.entries = null; // the last quick-detect entries, or null
    this.error = null;
    parts.all.addEventListener('change', () => this.show());
  }

  /** The service's answer: `data` of a good reply, or its error text. */
  answer(reply) {
    if (reply.kind === 'fail') {
      this.entries = null;
      this.error = reply.error;
    } else {
      this.entries = probeEntries(reply.data, this.facts.isBuiltin);
      this.error = null;
    }
    this.show();
  }

  /** Empties the list with `text` as the reason. */
  clear(text) {
    this.entries = null;
    this.error = text;
    this.show();
  }

  show() {
    const { list, errorBox, empty, summary, all, allLabel } = this.parts;
    const { error } = this;
    errorBox.hidden = error === null;
    errorBox.textContent = error ?? '';
    const entries = this.entries ?? [];
    const shown = all.checked ? entries : entries.filter((e) => !e.builtin);
    const total = entries.reduce((n, e) => n + e.count, 0);
    const hidden = entries.filter((e) => e.builtin).reduce((n, e) => n + e.count, 0);
    fill(list, shown.map((e) => el('li', { className: 'probe-entry' },
      el('span', { className: 'probe-name' }, e.key || '（服务没有给出端口）'),
      e.open ? el('code', { className: 'port' }, e.open) : null,
      e.ports.length > 1 ? el('span', { className: 'twin' }, '另有 ', el('code', { className: 'port' },
        e.ports.filter((p) => p !== e.open).join(' · '))) : null,
      el('span', { className: 'probe-meta' },
        `类别：${e.className}`,
        e.usbId ? [' · VID:PID ', el('span', { className: 'mono' }, e.usbId)] : null,
        e.builtin ? ' · 系统内置端口' : null,
        ` · 服务列出 ${e.count} 次`))));
    if (this.entries === null) {
      empty.hidden = true;
      summary.textContent = error === null ? '' : '不可用';
      return;
    }
    empty.hidden = shown.length > 0;
    empty.textContent = entries.length === 0
      ? '服务没有列出需要探测的设备。'
      : `服务列出的 ${hidden} 个条目都指向系统内置端口，已隐藏。`;
    setText(allLabel, hidden ? `也显示指向系统内置端口的 ${hidden} 个条目` : '也显示指向系统内置端口的条目');
    summary.textContent = total === 0 ? '无' : `服务列出 ${total} 个条目`;
  }
}
