// "找出我的开发板" on the page: the button that starts the search, the box
// that says the step to take, the board found brought into view, and the
// clock that gives up after a minute. The steps themselves are find.js's,
// what the box says and how the state changes are page_state.js's.

import { setText, show } from './dom.js';
import { findActive } from './find.js';
import { beginFind, endFind, findClock, findMessage } from './page_state.js';

export class FindFlow {
  /**
   * `parts`: the start button, the box, its title, text and close button.
   * `page`: state() and change(transition) (the page's state, read and
   * moved on), redraw(), rowFor(key) (the row showing a device), name(key),
   * and hurry() (polls at once, and then at the searching pace).
   */
  constructor(parts, page) {
    this.parts = parts;
    this.page = page;
    this.clock = null;
    parts.start.addEventListener('click', () => this.start());
    parts.close.addEventListener('click', () => this.stop());
    document.addEventListener('keydown', (event) => {
      if (event.key === 'Escape' && findActive(page.state().find)
        && !event.target.closest('details[open], form')) this.stop();
    });
  }

  start() {
    const before = this.page.state();
    this.page.change((state) => beginFind(state, Date.now()));
    if (this.page.state() === before) return;
    this.page.redraw();
    this.page.hurry();
    this.watchClock();
  }

  stop() {
    const wasActive = findActive(this.page.state().find);
    this.page.change(endFind);
    this.page.redraw();
    if (wasActive) this.parts.start.focus();
  }

  /** The box, as the state has it. */
  render(state) {
    const { find } = state;
    const { box, start, title, text, close } = this.parts;
    show(box, find !== null);
    start.setAttribute('aria-pressed', String(findActive(find)));
    if (!find) return;
    const message = findMessage(find, state.current, this.page.name);
    box.dataset.step = find.step;
    setText(title, message.title);
    setText(text, message.text);
    setText(close, message.close);
  }

  /** The row of the board found: in view, and its copy button ready for Enter. */
  showFound(state) {
    const row = this.page.rowFor(state.find.found);
    if (!row) return;
    row.li.scrollIntoView({ block: 'center', behavior: 'smooth' });
    row.copy.focus({ preventScroll: true });
  }

  // A search gives up after a minute without a change, which on the stream
  // brings no event: the page's own clock moves it on.
  watchClock() {
    clearTimeout(this.clock);
    if (!findActive(this.page.state().find)) return;
    this.clock = setTimeout(() => {
      const before = this.page.state();
      this.page.change((state) => findClock(state, Date.now()));
      if (this.page.state() !== before) this.page.redraw();
      this.watchClock();
    }, 1000);
  }
}
