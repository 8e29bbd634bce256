// Where the page learns the service's state: its stream of events
// (/api/events), or polls where the stream is not to be had; only while the
// page is visible. Either way the page hears the same things, one after
// another: whether the service answers, its health, each new state (the
// scan with its node facts), and the probe list when the nodes changed.

import { call } from './api.js';
import { parseFacts } from './facts.js';
import { factsDue, healthDue, pollDelay, readEvent } from './page_state.js';
import { EventStream } from './stream.js';

export class StateSource {
  /**
   * `state()` is the page's state, read for what is due. `on` hears:
   *   reach(reachable, reason)  the service answered, or did not ('timeout' or 'refused')
   *   health(reply)             its health, an 'ok' or 'fail' reply of api.js
   *   update(update)            a new state, as page_state.js's afterUpdate() takes it
   *   probe(reply)              its quick-detect reply, once the nodes changed
   *   done(err)                 a round (a poll, an event) ended: with the page's own fault, or null
   */
  constructor(state, on) {
    this.state = state;
    this.on = on;
    this.timer = null;
    this.polling = false;
    this.again = null; // a round asked for while one ran: { listening } (see tick)
    this.events = Promise.resolve();
    // Every event carries the whole state: the data of /api/scan and the
    // node facts of /api/nodes. While the stream is open the page polls
    // nothing, not even the health: the stream's open, its error and its
    // silence say whether the service is there.
    this.stream = new EventStream('/api/events', {
      // The version, once per stream: the stream itself says nothing of it.
      open: () => this.round(() => this.askHealth()),
      // Events are shown one after another, as polls are.
      state: (text) => {
        this.events = this.events.then(() => this.round(() => this.event(text)));
      },
      silent: () => on.reach(false, 'timeout'),
      answering: () => on.reach(true),
      // Refused, or broken: polling takes over at once, quietly.
      broken: () => this.tick(),
    });
  }

  /** Starts listening (or polling), and follows the page's visibility. */
  start() {
    document.addEventListener('visibilitychange', () => {
      if (document.visibilityState === 'visible') {
        if (!this.polling && this.timer === null) this.tick();
      } else {
        // Browsers allow six connections per host across all tabs: a hidden
        // page gives its stream back.
        this.stream.close();
        clearTimeout(this.timer);
        this.timer = null;
      }
    });
    this.tick();
  }

  /** "立即刷新": while the stream is open, one poll of its own; otherwise the next poll, now. */
  refresh() {
    this.tick({ listening: this.stream.listening() });
  }

  /** A poll now, if polling, and then at the pace pollDelay() gives (the search for a board asks it). */
  hurry() {
    if (!this.polling && !this.stream.listening()) this.tick();
  }

  /** The service answers again: its stream may too, at once. */
  retrySoon() {
    this.stream.retrySoon();
  }

  /** The page's clock, about every second: the watch on the stream's silence. */
  clock() {
    this.stream.check();
  }

  /**
   * The next poll, unless the stream is open (`listening` polls once anyway)
   * or due to be tried again.
   */
  async tick({ listening = false } = {}) {
    clearTimeout(this.timer);
    this.timer = null;
    if (this.polling) {
      this.again = { listening: listening || Boolean(this.again?.listening) };
      return;
    }
    if (document.visibilityState !== 'visible') return;
    if (this.stream.listening() && !listening) return;
    if (!this.stream.listening() && this.stream.due()) {
      this.stream.open();
      return;
    }
    this.polling = true;
    await this.round(() => this.poll());
    this.polling = false;
    const again = this.again;
    this.again = null;
    if (again) this.tick(again);
    else if (document.visibilityState === 'visible' && !this.stream.listening()) {
      this.timer = setTimeout(() => this.tick(), pollDelay(this.state()));
    }
  }

  // One round of work, its fault (or none) told afterwards.
  async round(work) {
    let fault = null;
    try {
      await work();
    } catch (err) {
      fault = err;
    }
    this.on.done(fault);
  }

  // The health first when due, then the scan, with the node facts when due.
  async poll() {
    if (healthDue(this.state(), Date.now()) && !(await this.askHealth())) return;
    const reply = await call('/api/scan');
    if (reply.kind === 'down') {
      this.on.reach(false, reply.reason);
      return;
    }
    this.on.reach(true);
    if (reply.kind === 'fail') {
      await this.update({ error: reply.error });
      return;
    }
    const update = { ports: reply.data?.serial_ports };
    // Which processes hold each node, and when each appeared. A service
    // without the endpoint, or one that refuses this page, answers 'fail':
    // the page then shows no holders and asks again only now and then.
    if (factsDue(this.state(), Date.now())) {
      update.factsAt = Date.now();
      const facts = await call('/api/nodes');
      update.facts = facts.kind === 'ok' ? parseFacts(facts.data) : null;
    }
    await this.update(update);
  }

  async askHealth() {
    const reply = await call('/api/health');
    if (reply.kind === 'down') {
      this.on.reach(false, reply.reason);
      return false;
    }
    this.on.reach(true);
    this.on.health(reply);
    return true;
  }

  async event(text) {
    const event = readEvent(text);
    if (!event) return;
    this.on.reach(true);
    await this.update(event);
  }

  // A new state, then the probe list when it no longer answers to the nodes.
  async update(update) {
    this.on.update(update);
    if (!('ports' in update) || this.state().probeFresh) return;
    const reply = await call('/api/quick-detect');
    if (reply.kind === 'down') this.on.reach(false, reply.reason);
    else this.on.probe(reply);
  }
}
