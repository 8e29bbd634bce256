// The USB devices that have no port (the node facts' usb_without_port): a
// board in its bootloader, or a serial bridge whose driver is missing, each
// with what to do. Rebuilt only when what it says changes.

import { el, fill } from './dom.js';
import { portlessLines } from './identity.js';

export class PortlessList {
  /** `parts`: the block, its list. */
  constructor(parts) {
    this.parts = parts;
    this.sig = '';
  }

  /** Shows `entries` (the facts' portless, or none) with the advice for `system`. */
  render(entries, system) {
    const lines = entries.map((e) => ({ reason: e.reason, ...portlessLines(e, system) }));
    const sig = JSON.stringify(lines);
    if (sig === this.sig) return;
    this.sig = sig;
    const { block, list } = this.parts;
    block.hidden = lines.length === 0;
    fill(list, lines.map((line) => el('li', { className: `device portless is-${line.reason}` },
      el('p', { className: 'portless-title' }, line.title),
      el('p', { className: 'portless-text' }, line.text),
      el('dl', { className: 'details' }, line.details.map((d) => el('div', null,
        el('dt', null, d.label), el('dd', { className: d.mono ? 'mono' : '' }, d.value)))))));
  }
}
