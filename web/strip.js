// The strip above the list: the latest arrival with its node and a copy
// button, and the latest removal. Rebuilt only when what it says changes;
// its relative times are kept current by the page's clock.

import { el, fill } from './dom.js';
import { chipHint, explainHint } from './hints.js';

// How many devices of one arrival the strip lists before it says "and N more".
const STRIP_MAX = 3;

export class ArrivalStrip {
  /** `parts`: the strip, its time, the arrival box and the removal box; `copy(text, button)`. */
  constructor(parts, copy) {
    this.parts = parts;
    this.copy = copy;
    this.sig = '';
  }

  /**
   * Shows `changes` (the change record) against `current` (key -> device of
   * the last scan, or null); `displayName(key)` gives a device's name.
   * Returns whether anything was rebuilt.
   */
  render(changes, current, displayName) {
    const { arrival, removal } = changes;
    const present = (key) => Boolean(current && current.has(key));
    const openOf = (d) => (present(d.key) ? current.get(d.key).open : d.open);
    const sig = JSON.stringify([
      arrival && [arrival.at, arrival.devices.map((d) => [d.key, present(d.key), openOf(d), displayName(d.key)])],
      removal && [removal.at, removal.devices.map((d) => [d.key, displayName(d.key)])],
    ]);
    if (sig === this.sig) return false;
    // Forgotten until the strip is built, so a failure half-way is redone.
    this.sig = '';

    const { strip, when, arrivalBox, removalBox } = this.parts;
    strip.dataset.state = arrival ? 'arrived' : 'waiting';
    if (arrival) when.dataset.at = arrival.at;
    else delete when.dataset.at;
    when.textContent = '';
    if (!arrival) {
      fill(arrivalBox, el('p', { className: 'latest-wait' }, '插入开发板，它会出现在这里，可以直接复制端口。'));
    } else {
      const shown = arrival.devices.slice(0, STRIP_MAX);
      fill(arrivalBox,
        el('ul', { className: 'arrival-list' }, shown.map((d) => {
          const here = present(d.key);
          const open = openOf(d);
          const copyButton = here
            ? el('button', { type: 'button', className: 'button copy strip-copy', 'aria-label': `复制 ${open}` }, '复制')
            : null;
          copyButton?.addEventListener('click', () => this.copy(open, copyButton));
          const hint = chipHint(d.key);
          return el('li', { className: here ? 'arrival-item' : 'arrival-item is-gone', dataset: { key: d.key } },
            el('span', { className: 'arrival-name' }, displayName(d.key)),
            hint ? el('span', { className: 'hint-chip', title: explainHint(hint) },
              `推测：${hint.short}`) : null,
            el('code', { className: 'port' }, open),
            copyButton ?? el('span', { className: 'mark gone-mark' }, '已拔出'));
        })),
        arrival.devices.length > shown.length
          ? el('p', { className: 'latest-more' }, `还有 ${arrival.devices.length - shown.length} 个，见下方列表`)
          : null);
    }
    removalBox.hidden = !removal;
    if (removal) {
      fill(removalBox, el('span', { className: 'removal-label' }, '最近拔出：'),
        removal.devices.map((d, i) => [i ? '、' : null, el('span', { className: 'removal-name' }, displayName(d.key)),
          ' ', el('code', { className: 'port' }, d.open)]),
        ' · ', el('span', { className: 'when', dataset: { at: removal.at } }));
    }
    this.sig = sig;
    return true;
  }
}
