#!/usr/bin/env node
// What one poll costs the page in Chromium with 100 boards.
//
//   node bench/page_bench.mjs [POLLS]          # 60 polls per case by default
//
// Serves web/ from a small HTTP server on 127.0.0.1 that answers /api/ the
// way the service does (same envelope and record shapes) for 100 boards,
// each with a cu. and a tty. node, plus two built-in ports. Debian's
// Chromium (CHROMIUM, default /usr/bin/chromium) loads the page through the
// browser suite's playwright-core (tests/browser/node_modules: run
// `npm ci` there first). Polls are triggered one after another with the
// page's "立即刷新" button instead of waiting two seconds each.
//
// For each case it prints, over POLLS polls:
// - update: the page's own "varnel:update" measure, from the scan reply (and
//   the node facts, when asked for) to the updated page (facts, grouping,
//   change record, every row, the strip, the log); synchronous script only;
// - for the first poll, "first" is the first list drawn (the first 40 rows,
//   more than a window shows, with the strip and everything else), and
//   "first/all" the time until the other 60 rows, drawn in the next task,
//   stand too: from the reply, so it includes the wait for that task;
// - layout/poll: Chromium's RecalcStyleDuration + LayoutDuration growth
//   across the poll (not script time; for reading only).
// Goal: update under 16 ms (one frame at 60 Hz): the first render's median,
// and every kind of poll at the 95th percentile.
// The figures are wall-clock times on the page's main thread, so they grow
// with the load of the machine: the load average is printed beside them.
//
// Cases: "steady" (the same 100 boards on every poll), "facts" (the same,
// but each poll also reads the node facts: every node's appearance time and
// ten boards held, two of them by two programs; the page asks for them at
// most every 3 s, so the page's clock is moved on 3 s before each poll),
// "hot-plug" (one board arrives or leaves on every poll, so the strip, a row
// and the log change each time), and "first" (the first poll of a freshly
// loaded page, facts included, building all rows), over 10 reloads after one
// for warm-up.

import { createRequire } from 'node:module';
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const HERE = path.dirname(fileURLToPath(import.meta.url));
const WEB = path.resolve(HERE, '../web');
const require = createRequire(path.resolve(HERE, '../tests/browser/package.json'));
const { chromium } = require('playwright-core');

const POLLS = Number(process.argv[2] || 60);
const BOARDS = 100;
const GOAL_MS = 16;

// ---- a stand-in for the service --------------------------------------------

const names = Array.from({ length: BOARDS }, (_, i) => (i % 4 === 0 ? `usbmodem${1101 + i * 100}`
  : i % 4 === 1 ? `usbserial-${1420 + i}` : i % 4 === 2 ? `wchusbserial${14130 + i}` : `SLAB_USBtoUART${i}`));
const BUILTINS = ['Bluetooth-Incoming-Port', 'debug-console'];

const world = { mode: 'steady', scans: 0 };

function nodes() {
  let boards = names;
  // On every other scan the extra board is present.
  if (world.mode === 'hot-plug' && world.scans % 2 === 1) boards = [...names, 'usbmodem9901'];
  const keys = [...boards, ...BUILTINS];
  const sorted = [...keys.map((k) => `cu.${k}`), ...keys.map((k) => `tty.${k}`)].sort();
  return sorted.map((n) => `/dev/${n}`);
}

// Node facts: appeared an hour ago, one minute apart; every tenth board held
// by a serial monitor, every fiftieth by a second program too.
const STARTED = Date.now() - 3600 * 1000;

function factsReply() {
  return envelope({
    nodes: nodes().map((path, i) => {
      const key = path.replace(/^\/dev\/(cu|tty)\./, '');
      const n = names.indexOf(key);
      const holders = [];
      if (n >= 0 && n % 10 === 0 && path.includes('/cu.')) holders.push({ pid: 4000 + n, command: 'screen' });
      if (n >= 0 && n % 50 === 0 && path.includes('/tty.')) holders.push({ pid: 5000 + n, command: 'minicom' });
      return { path, appeared_ms: STARTED + (i % BOARDS) * 60000, holders };
    }),
    holders_complete: true,
  });
}

function envelope(data) {
  return `${JSON.stringify({ success: true, data, time_ms: Date.now() })}\n`;
}

function scanReply() {
  world.scans += 1;
  const paths = nodes();
  return envelope({
    serial_ports: paths.map((p) => ({ port_name: p, description: p, vid: 0, pid: 0, serial_number: '', is_usb: true })),
    usb_devices: paths.map((p) => ({ vid: 0, pid: 0, vendor_name: '', product_name: p, serial_number: '',
      port_name: p, device_class: 'serial' })),
  });
}

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8' };

function serve(req, res) {
  const url = new URL(req.url, 'http://localhost');
  const json = (body) => {
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(body);
  };
  if (url.pathname === '/api/health') return json(envelope({ status: 'ok', version: '0.2.0' }));
  if (url.pathname === '/api/scan') return json(scanReply());
  if (url.pathname === '/api/nodes') return json(factsReply());
  if (url.pathname === '/api/quick-detect') {
    const devices = nodes().map((p) => ({ device_class: 'serial', needs_probe: true, pid: 0, port_name: p, vid: 0 }));
    return json(envelope({ devices, total: devices.length }));
  }
  const file = path.join(WEB, url.pathname === '/' ? 'index.html' : path.normalize(url.pathname));
  if (!file.startsWith(WEB) || !fs.existsSync(file)) {
    res.writeHead(404);
    return res.end();
  }
  res.writeHead(200, { 'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream' });
  return res.end(fs.readFileSync(file));
}

// ---- measuring ---------------------------------------------------------------

function stats(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1] };
}

async function metrics(cdp) {
  const { metrics: list } = await cdp.send('Performance.getMetrics');
  const get = (name) => list.find((m) => m.name === name)?.value ?? 0;
  return { layout: (get('RecalcStyleDuration') + get('LayoutDuration')) * 1000 };
}

/** Runs one poll and returns its costs in milliseconds. */
async function poll(page, cdp) {
  // The page asks for node facts at most every 3 s: its clock is moved on
  // so that each poll of the "facts" case reads them.
  if (world.mode === 'facts') {
    await page.evaluate(() => {
      window.__skew = (window.__skew ?? 0) + 3000;
      if (!window.__realNow) {
        window.__realNow = Date.now;
        Date.now = () => window.__realNow() + window.__skew;
      }
    });
  }
  const before = await metrics(cdp);
  const seen = await page.evaluate(() => performance.getEntriesByName('varnel:update')[0]?.startTime ?? -1);
  await page.evaluate(() => document.getElementById('rescan').click());
  await page.waitForFunction((s) => {
    const entry = performance.getEntriesByName('varnel:update')[0];
    return entry && entry.startTime !== s;
  }, seen);
  // Let the quick-detect request that follows a change finish too.
  await page.waitForTimeout(30);
  const after = await metrics(cdp);
  const update = await page.evaluate(() => performance.getEntriesByName('varnel:update')[0].duration);
  return { update, layout: after.layout - before.layout };
}

async function load(page) {
  await page.goto(BASE);
  await page.waitForFunction((n) => document.querySelectorAll('#boards > li').length >= n, BOARDS);
}

let BASE;

async function main() {
  const server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  BASE = `http://127.0.0.1:${server.address().port}/`;
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-bench-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--no-first-run'],
    viewport: { width: 1280, height: 800 },
  });
  try {
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const rows = [];

    world.mode = 'first';
    const first = [];
    const whole = [];
    await load(page); // warm-up: the browser's very first page load
    for (let i = 0; i < 10; i += 1) {
      await load(page);
      await page.waitForFunction(() => performance.getEntriesByName('varnel:complete').length > 0);
      const [update, complete] = await page.evaluate(() => ['varnel:update', 'varnel:complete']
        .map((name) => performance.getEntriesByName(name)[0].duration));
      first.push(update);
      whole.push(complete);
    }
    rows.push(['first', stats(first), null, first.length]);
    rows.push(['first/all', stats(whole), null, whole.length]);

    for (const mode of ['steady', 'facts', 'hot-plug']) {
      world.mode = mode;
      await load(page);
      for (let i = 0; i < 3; i += 1) await poll(page, cdp); // warm-up
      const runs = [];
      for (let i = 0; i < POLLS; i += 1) runs.push(await poll(page, cdp));
      rows.push([mode, stats(runs.map((r) => r.update)), stats(runs.map((r) => r.layout)), runs.length]);
      if (mode === 'facts') {
        const held = await page.locator('#boards > li.is-held').count();
        if (held !== 10) throw new Error(`the facts case shows ${held} held boards, not 10`);
      }
    }

    const f = (v) => (v === undefined ? '-' : v.toFixed(2).padStart(7));
    const loadavg = os.loadavg().map((v) => v.toFixed(2)).join(' ');
    console.log(`page update with ${BOARDS} boards (${BOARDS * 2 + 4} nodes); load average ${loadavg} on ${os.cpus().length} cores`);
    console.log('case       polls   update ms: median     p95     max   layout/poll ms: median     p95   goal < 16 ms (first: median; polls: p95)');
    for (const [mode, update, layout, n] of rows) {
      // The first render is judged by its median, the polls by their 95th percentile.
      const met = mode === 'first/all' ? '(for reading)'
        : (mode === 'first' ? update.median : update.p95) < GOAL_MS ? 'met' : 'NOT met';
      console.log(`${mode.padEnd(10)} ${String(n).padStart(5)}            ${f(update.median)} ${f(update.p95)} ${f(update.max)}`
        + `                  ${f(layout?.median)} ${f(layout?.p95)}   ${met}`);
    }
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
    server.close();
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
