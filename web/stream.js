// The stream of events (/api/events): one EventSource at a time, and the
// watch on its silence, whose decisions are in page_state.js.

import { heard, readHeartbeat, startWatch, tickWatch } from './page_state.js';

// A stream refused (an older service, a proxy, too many tabs) is tried again
// this long after, polling meanwhile; one that broke after it worked, at the
// next poll.
const RETRY_MS = 30000;

export class EventStream {
  /**
   * `on` hears of the stream: open() once it is open, state(text) for every
   * state event, silent() when the service has said nothing for too long,
   * answering() when it speaks again after that, broken() when the stream
   * failed (it is closed then, and the page polls).
   */
  constructor(url, on) {
    this.url = url;
    this.on = on;
    this.source = null;
    this.live = false; // an event has come on the current stream
    this.retryAt = 0;
    this.watch = null;
  }

  listening() {
    return this.source !== null;
  }

  due() {
    return typeof EventSource === 'function' && Date.now() >= this.retryAt;
  }

  /** The stream is tried again at the next chance, not after RETRY_MS. */
  retrySoon() {
    this.retryAt = 0;
  }

  open() {
    if (!this.source) this.connect(startWatch(Date.now()));
  }

  close() {
    if (this.source) this.source.close();
    this.source = null;
    this.live = false;
  }

  /** The page's clock, about every second. */
  check() {
    if (!this.source) return;
    const { watch, fell } = tickWatch(this.watch, Date.now());
    this.watch = watch;
    if (!fell) return;
    // A stream of its own is what the service answers first once it runs
    // again (the state at once), and the old one may be dead unseen; the
    // silence goes on counting from the old one.
    this.close();
    this.connect(watch);
    this.on.silent();
  }

  connect(watch) {
    const source = new EventSource(this.url);
    this.source = source;
    this.live = false;
    this.watch = watch;
    const current = (handler) => (event) => {
      if (this.source === source) handler(event);
    };
    source.addEventListener('open', current(() => this.on.open()));
    source.addEventListener('message', current((message) => {
      this.live = true;
      this.hear(null);
      this.on.state(message.data);
    }));
    // A typed event, which EventSource gives to its own listeners only.
    source.addEventListener('heartbeat', current((message) => this.hear(readHeartbeat(message.data))));
    source.addEventListener('error', current(() => {
      this.retryAt = Date.now() + (this.live ? 0 : RETRY_MS);
      this.close();
      this.on.broken();
    }));
  }

  hear(periodMs) {
    const { watch, recovered } = heard(this.watch, Date.now(), periodMs);
    this.watch = watch;
    if (recovered) this.on.answering();
  }
}
