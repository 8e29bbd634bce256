// The holders block of a row: one holder by name with a copy button for the
// command that ends it; several with a warning first, as each one reads only
// part of what the board sends; nothing for none.

import { el } from './dom.js';
import { holderName, holdersText, killCommand } from './facts.js';

function killButton(holder) {
  return el('button', { type: 'button', className: 'button small quiet kill', dataset: { pid: String(holder.pid) } },
    `复制 ${killCommand(holder)}`);
}

/** The elements that say who holds a device open. */
export function holdersBlock(holders) {
  if (holders.length === 0) return [];
  if (holders.length === 1) {
    return [el('p', { className: 'holder' },
      el('span', { className: 'holder-text' }, holdersText(holders)), killButton(holders[0]))];
  }
  return [
    el('p', { className: 'holders-warning' }, holdersText(holders)),
    ...holders.map((h) => el('p', { className: 'holder' },
      el('span', { className: 'holder-text' }, holderName(h)), killButton(h))),
  ];
}
