// A board's command menu: the terminal commands at a chosen baud rate, the
// platformio.ini line, and whether the port is held. Made on first opening.

import { el, setText, show } from './dom.js';
import { holdersNote } from './page_state.js';
import { BAUD_RATES } from './store.js';
import { SCRIPTS, TERMINALS, configNote, platformioLine, scriptsFor, terminalCommand } from './terminal.js';

// "命令": a disclosure with the baud rate and one button per program, each
// copying its command line, then the platformio.ini line for a name that
// stays, or a note on why this name does not. Its contents are made when it
// is first opened, since most rows never open it.
function buildMenu(menu) {
  menu.built = true;
  menu.select = el('select', { className: 'baud', 'aria-label': '波特率' },
    BAUD_RATES.map((b) => el('option', { value: String(b) }, String(b))));
  menu.lines = [...TERMINALS, ...SCRIPTS].map((t) => ({ id: t.id, code: el('code', null), script: SCRIPTS.includes(t) }));
  menu.configCode = el('code', null);
  menu.config = el('button', { type: 'button', className: 'command-line config-line', hidden: true },
    el('span', { className: 'command-label' }, '复制 platformio.ini 设置'), menu.configCode);
  menu.note = el('p', { className: 'menu-note', hidden: true });
  menu.configHint = el('p', { className: 'menu-hint', hidden: true },
    '末尾的 * 是有意的：只匹配这个序列号，节点名多出后缀（如通道字母）时也照样找到它。');
  menu.held = el('p', { className: 'menu-held', role: 'note', hidden: true });
  menu.unseen = el('p', { className: 'menu-unseen', role: 'note', hidden: true });
  menu.root.append(el('div', { className: 'menu' },
    menu.held,
    menu.unseen,
    el('label', { className: 'baud-label' }, '波特率', menu.select),
    el('div', { className: 'command-lines' }, menu.lines.map((line, i) => line.button = el('button',
      { type: 'button', className: 'command-line', dataset: { terminal: line.id }, hidden: line.script },
      el('span', { className: 'command-label' }, `复制 ${[...TERMINALS, ...SCRIPTS][i].label} 命令`), line.code)),
    menu.config),
    menu.configHint,
    menu.note));
}

export function prepareMenu(menu, device, baud) {
  if (!menu.built) buildMenu(menu);
  fillMenu(menu, device, baud);
}

export function fillMenu(menu, device, baud) {
  if (!menu.built) return;
  if (menu.select.value !== String(baud)) menu.select.value = String(baud);
  const scripts = scriptsFor(device.stability);
  for (const line of menu.lines) {
    setText(line.code, terminalCommand(line.id, device.open, baud));
    if (line.script) show(line.button, scripts.some((t) => t.id === line.id));
  }
  const config = platformioLine(device);
  show(menu.config, config !== null);
  // The hint explains the glob, which a stable path does without.
  show(menu.configHint, config !== null && config.endsWith('*'));
  setText(menu.configCode, config ?? '');
  // A held port's commands would fail to open it: say so beside them; and
  // of a port that looks free, that it may only look so.
  const holders = holdersNote(menu.facts ?? { holders: [], complete: true });
  show(menu.held, holders?.kind === 'held');
  setText(menu.held, holders?.kind === 'held' ? holders.text : '');
  show(menu.unseen, holders?.kind === 'unseen');
  setText(menu.unseen, holders?.kind === 'unseen' ? holders.text : '');
  const note = device.stablePaths?.length ? null : configNote(device.stability);
  show(menu.note, note !== null);
  setText(menu.note, note ?? '');
}
