#!/usr/bin/env node
// Plug to row in Chromium: a fixture node made while the page listens to
// /api/events, until its row stands in the DOM. Runs the built service in the
// browser suite's fenced-in way (tests/browser/service.mjs), so it runs
// inside a private network namespace as the suite does (as root; otherwise
// unshare -r -n), with the suite's playwright-core installed:
//
//   VARNEL_BINARY=$PWD/build/varnel unshare -n sh -c 'ip link set lo up &&
//     cd tests/browser && node --import ./web_modules.mjs ../../bench/plug_to_row.mjs [PLUGS]'
//
// PLUGS (20) boards are plugged one after another, each unplugged again
// after; prints p50, p95 and max from the node's creation to the row.
// Goal: p95 under 100 ms.

import { closeBrowser, openBrowser } from '../tests/browser/browser.mjs';
import { BASE_URL, Service } from '../tests/browser/service.mjs';

const PLUGS = Number(process.argv[2] ?? 20);

function percentile(values, p) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.round((p / 100) * (sorted.length - 1)))];
}

const service = await new Service({ devEntries: ['cu.usbserial-1420', 'tty.usbserial-1420'] }).start();
const browser = await openBrowser();
try {
  const page = await browser.newPage();
  await page.goto(BASE_URL);
  await page.locator('#boards > li').first().waitFor();
  const times = [];
  for (let i = 0; i < PLUGS; i += 1) {
    const key = `usbmodem${7100 + i}`;
    // The page notes when the row appears; the bench notes when the node was made.
    const seen = page.evaluate((k) => new Promise((resolve) => {
      const observer = new MutationObserver(() => {
        if (document.querySelector(`#boards > li[data-key="${k}"]`)) {
          observer.disconnect();
          resolve(performance.timeOrigin + performance.now());
        }
      });
      observer.observe(document.getElementById('boards'), { childList: true });
    }), key);
    await new Promise((r) => setTimeout(r, 50));
    const made = Date.now();
    service.addNode(`cu.${key}`);
    service.addNode(`tty.${key}`);
    times.push((await seen) - made);
    service.removeNode(`cu.${key}`);
    service.removeNode(`tty.${key}`);
    await page.locator(`#boards > li[data-key="${key}"]`).waitFor({ state: 'detached' });
  }
  console.log(`plug to row: p50 ${percentile(times, 50).toFixed(1)} ms, p95 ${percentile(times, 95).toFixed(1)} ms, `
    + `max ${Math.max(...times).toFixed(1)} ms (${times.length})`);
} finally {
  await closeBrowser(browser);
  await service.dispose();
}
