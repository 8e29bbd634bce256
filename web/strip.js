// The strip above the list: the latest arrival with its node and a copy
// button, and the latest removal; an arrival that is a board coming back
// says so, and offers to carry its name and baud rate over to a new name.
// Rebuilt only when what it says changes; its relative times are kept
// current by the page's clock.

import { moveText } from './changelog.js';
import { el, fill } from './dom.js';
import { chipHint, explainHint } from './hints.js';
import { hardwareLines } from './identity.js';

// How many devices of one arrival the strip lists before it says "and N more".
const STRIP_MAX = 3;

/** What carrying a board's settings over offers: "沿用名称“温湿度节点”和波特率 9600". */
export function carryText({ nickname, baud }) {
  if (nickname && baud) return `沿用名称“${nickname}”和波特率 ${baud}`;
  if (nickname) return `沿用名称“${nickname}”`;
  return `沿用波特率 ${baud}`;
}

export class ArrivalStrip {
  /**
   * `parts`: the strip, its time, the arrival box and the removal box.
   * `view`: copy(text, button, key), displayName(key), carryable(move) (what of
   * the old name's settings the new one lacks: { nickname, baud }, or null)
   * and carry(move).
   */
  constructor(parts, view) {
    this.parts = parts;
    this.view = view;
    this.sig = '';
  }

  /**
   * Shows `changes` (the change record) against `current` (key -> device of
   * the last scan, or null). Returns whether anything was rebuilt.
   */
  render(changes, current) {
    const { displayName } = this.view;
    const { arrival, removal } = changes;
    // The latest move, when it is the latest arrival.
    const move = arrival && changes.move && changes.move.at === arrival.at ? changes.move : null;
    const offer = move && move.from.key !== move.to.key ? this.view.carryable(move) : null;
    const present = (key) => Boolean(current && current.has(key));
    const openOf = (d) => (present(d.key) ? current.get(d.key).open : d.open);
    // What the facts say of its hardware, as of the latest scan that has it.
    const headlineOf = (d) => hardwareLines(present(d.key) ? current.get(d.key) : d)?.headline ?? null;
    const sig = JSON.stringify([
      arrival && [arrival.at, arrival.devices.map((d) => [d.key, present(d.key), openOf(d), displayName(d.key),
        headlineOf(d)])],
      removal && [removal.at, removal.devices.map((d) => [d.key, displayName(d.key)])],
      move && displayName(move.from.key),
      offer,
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
          copyButton?.addEventListener('click', () => this.view.copy(open, copyButton, d.key));
          const headline = headlineOf(d);
          const hint = headline === null && !(present(d.key) ? current.get(d.key) : d).usb
            ? chipHint(d.key) : null;
          const carry = offer && here
            ? el('button', { type: 'button', className: 'button small carry' }, carryText(offer))
            : null;
          carry?.addEventListener('click', () => this.view.carry(move));
          return el('li', { className: here ? 'arrival-item' : 'arrival-item is-gone', dataset: { key: d.key } },
            move ? el('span', { className: 'arrival-name move-text' }, moveText(move, displayName))
              : el('span', { className: 'arrival-name' }, displayName(d.key)),
            headline !== null ? el('span', { className: 'arrival-identity' }, headline) : null,
            hint ? el('span', { className: 'hint-chip', title: explainHint(hint) },
              `推测：${hint.short}`) : null,
            el('code', { className: 'port' }, open),
            copyButton ?? el('span', { className: 'mark gone-mark' }, '已拔出'),
            carry);
        })),
        arrival.devices.length > shown.length
          ? el('p', { className: 'latest-more' }, `还有 ${arrival.devices.length - shown.length} 个，见下方列表`)
          : null);
    }
    // A removal that the arrival explains is said by the arrival.
    const explained = move && removal && removal.at === move.removedAt;
    removalBox.hidden = !removal || explained;
    if (removal && !explained) {
      fill(removalBox, el('span', { className: 'removal-label' }, '最近拔出：'),
        removal.devices.map((d, i) => [i ? '、' : null, el('span', { className: 'removal-name' }, displayName(d.key)),
          ' ', el('code', { className: 'port' }, d.open)]),
        ' · ', el('span', { className: 'when', dataset: { at: removal.at } }));
    }
    this.sig = sig;
    return true;
  }
}
