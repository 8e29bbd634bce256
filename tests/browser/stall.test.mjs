// A service that stops answering without going away (SIGSTOP): its kernel
// keeps the page's stream open and takes new connections into the backlog,
// so nothing ever fails and only the missing heartbeats tell. The page's
// clock is moved on (Playwright's clock, which a browser context installs
// for every page it opens: hence a file and a browser of their own) instead
// of waiting out the silence.

import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { closeBrowser, lowestContrast, openBrowser, screenshot, watchApi } from './browser.mjs';
import { MAC_DEV, MANY_DEV, NOT_SERIAL } from './desks.mjs';
import { BASE_URL, Service } from './service.mjs';

const WAIT_MS = 8000;
// The service's heartbeat period, and the silence after which the page
// calls it unresponsive: two periods and 5 s.
const HEARTBEAT_MS = 15000;
const SILENCE_MS = 2 * HEARTBEAT_MS + 5000;
const ANSWERING = '服务运行中 · 版本 0.2.0';

let browser;
before(async () => {
  browser = await openBrowser();
  await browser.clock.install();
  // Counts the heartbeats that reach the page, beside the page's own listeners.
  await browser.addInitScript(() => {
    window.__heartbeats = 0;
    const Native = window.EventSource;
    window.EventSource = class extends Native {
      constructor(...args) {
        super(...args);
        this.addEventListener('heartbeat', () => { window.__heartbeats += 1; });
      }
    };
  });
});
after(async () => {
  await closeBrowser(browser);
});

function useService(devEntries) {
  const t = {};
  beforeEach(async () => {
    t.service = await new Service({ devEntries }).start();
    t.page = await browser.newPage();
    t.pageErrors = [];
    t.page.on('pageerror', (err) => t.pageErrors.push(err.message));
    await watchApi(t.page);
  });
  afterEach(async () => {
    await t.page.close();
    await t.service.dispose();
    assert.deepEqual(t.pageErrors, [], 'the page threw');
  });
  return t;
}

async function load(page) {
  await page.goto(BASE_URL);
  await page.locator('#health[data-state="ok"]').waitFor({ timeout: WAIT_MS });
  await page.locator('#ports-summary:not(:empty)').waitFor({ timeout: WAIT_MS });
}

const healthText = (page) => page.locator('#health-text').textContent();

/**
 * Stops the service once the page has no request in flight (a request's own
 * time-out would say 无响应 too, and sooner), so that only the stream's
 * silence can tell.
 */
async function pause(page, service) {
  await page.waitForFunction(() => window.__apiLog.pending === 0, null, { timeout: WAIT_MS });
  service.pause();
}

describe('a service stopped while the page listens', () => {
  const t = useService(MAC_DEV);

  test('says 无响应 two heartbeat periods after the last heartbeat, and recovers by itself', async () => {
    const { page, service } = t;
    await load(page);
    // A heartbeat, the service's only word while nothing changes.
    await page.waitForFunction(() => window.__heartbeats >= 1, null, { timeout: HEARTBEAT_MS + WAIT_MS });
    await pause(page, service);

    // Past the silence since the state event, short of it since the heartbeat.
    await page.clock.runFor(SILENCE_MS - 5000);
    assert.equal(await healthText(page), ANSWERING, 'a heartbeat counts');
    assert.ok(await page.locator('#offline').isHidden());

    await page.clock.runFor(6000);
    assert.equal(await healthText(page), '无响应');
    assert.equal(await page.locator('#health').getAttribute('data-state'), 'warn');
    assert.equal(await page.title(), '（无响应）Varnel 串口设备');
    assert.ok(await page.locator('#offline').isVisible());
    assert.match(await page.locator('#offline-title').textContent(), /没有响应/);
    assert.equal(await page.locator('#boards > li').count(), 4, 'the last list stays');
    assert.match(await page.locator('#stale-note').textContent(), /^服务没有响应/);
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const worst = await lowestContrast(page, '.health, .offline, .stale-note, #boards .device-name, #boards .port');
      assert.ok(worst.ratio >= 4.5, `${scheme}: ${worst.what} has contrast ${worst.ratio.toFixed(2)}:1`);
    }
    await page.emulateMedia({ colorScheme: 'light' });

    service.resume();
    await page.locator('#health[data-state="ok"]').waitFor({ timeout: WAIT_MS });
    assert.equal(await healthText(page), ANSWERING);
    await page.locator('#offline').waitFor({ state: 'hidden', timeout: WAIT_MS });
    assert.equal(await page.title(), 'Varnel 串口设备');
    // Back on the stream, as before: no poll.
    assert.equal(await page.evaluate(() => window.__apiLog.paths.filter((p) => p === '/api/scan').length), 0);
  });
});

describe('screenshots of a service that does not answer', () => {
  const sets = [['0', NOT_SERIAL], ['4', MAC_DEV], ['30', MANY_DEV]];
  for (const [count, entries] of sets) {
    describe(`${count} devices`, () => {
      const t = useService(entries);
      test('at 390 and 1280, light and dark', async () => {
        const { page, service } = t;
        await load(page);
        await pause(page, service);
        await page.clock.runFor(SILENCE_MS + 1000);
        await page.locator('#health[data-state="warn"]').waitFor({ timeout: WAIT_MS });
        for (const size of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
          for (const scheme of ['light', 'dark']) {
            await page.setViewportSize(size);
            await page.emulateMedia({ colorScheme: scheme });
            await page.evaluate(() => window.scrollTo(0, 0));
            await screenshot(page, `${count}-devices-${size.width}-${scheme}-stalled`, { fullPage: false });
          }
        }
      });
    });
  }
});
