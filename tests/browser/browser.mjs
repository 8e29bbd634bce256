// Debian's Chromium driven through playwright-core, with a throw-away profile
// and nothing that reaches beyond this machine.

import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { chromium } from 'playwright-core';

// Screenshots go to VARNEL_SHOTS when set, so they can be looked at outside
// the work tree.
export const OUT_DIR = process.env.VARNEL_SHOTS
  || path.join(path.dirname(fileURLToPath(import.meta.url)), 'out');
const EXECUTABLE = process.env.CHROMIUM || '/usr/bin/chromium';

/**
 * A browser context in a fresh profile directory. `options` go to the
 * context (viewport, colorScheme, ...). Close it with closeBrowser().
 */
export async function openBrowser(options = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: EXECUTABLE,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
    viewport: { width: 1100, height: 900 },
    ...options,
  });
  context.profileDir = profile;
  return context;
}

export async function closeBrowser(context) {
  await context.close();
  fs.rmSync(context.profileDir, { recursive: true, force: true });
}

/** Saves the whole page, or with `{ fullPage: false }` only what the window shows. */
export async function screenshot(page, name, { fullPage = true } = {}) {
  fs.mkdirSync(OUT_DIR, { recursive: true });
  await page.screenshot({ path: path.join(OUT_DIR, `${name}.png`), fullPage });
}

/**
 * Records what the page copies instead of touching the system clipboard
 * (headless Chromium has none): window.__copied lists every text written.
 * Install before the page loads.
 */
export async function watchClipboard(page) {
  await page.addInitScript(() => {
    window.__copied = [];
    const clipboard = {
      writeText: async (text) => { window.__copied.push(String(text)); },
      readText: async () => window.__copied.at(-1) ?? '',
    };
    Object.defineProperty(Navigator.prototype, 'clipboard', { get: () => clipboard, configurable: true });
  });
}

/**
 * Counts the page's fetches to /api/ from inside the page: window.__apiLog
 * holds every request path and the most that were ever pending at once.
 * Install before the page loads.
 */
export async function watchApi(page) {
  await page.addInitScript(() => {
    const log = { paths: [], pending: 0, maxPending: 0 };
    window.__apiLog = log;
    const original = window.fetch.bind(window);
    window.fetch = async (input, init) => {
      const url = new URL(typeof input === 'string' ? input : input.url, location.href);
      if (!url.pathname.startsWith('/api/')) return original(input, init);
      log.paths.push(url.pathname);
      log.pending += 1;
      log.maxPending = Math.max(log.maxPending, log.pending);
      try {
        const response = await original(input, init);
        // The body is part of the request: count it as pending until read.
        const body = await response.text();
        return new Response(body, { status: response.status, headers: response.headers });
      } finally {
        log.pending -= 1;
      }
    };
  });
}

/**
 * The lowest WCAG contrast ratio among the visible elements matching
 * `selector`: text colour against the first opaque background behind it,
 * with every ancestor's opacity applied to the text.
 */
export async function lowestContrast(page, selector) {
  return page.evaluate((sel) => {
    const parse = (c) => (c.match(/[\d.]+/g) || []).map(Number);
    const lum = ([r, g, b]) => {
      const f = (v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    let worst = { ratio: Infinity, what: '' };
    for (const node of document.querySelectorAll(sel)) {
      if (!node.checkVisibility() || !node.textContent.trim()) continue;
      let opacity = 1;
      let bg = null;
      for (let n = node; n; n = n.parentElement) {
        const style = getComputedStyle(n);
        opacity *= Number(style.opacity);
        const c = parse(style.backgroundColor);
        if (!bg && c.length >= 3 && (c.length === 3 || c[3] === 1)) bg = c.slice(0, 3);
      }
      bg ??= [255, 255, 255];
      const fg = parse(getComputedStyle(node).color).slice(0, 3).map((v, i) => v * opacity + bg[i] * (1 - opacity));
      const [hi, lo] = [lum(fg), lum(bg)].sort((a, b) => b - a);
      const ratio = (hi + 0.05) / (lo + 0.05);
      if (ratio < worst.ratio) worst = { ratio, what: `${node.className || node.tagName} "${node.textContent.trim().slice(0, 30)}"` };
    }
    return worst;
  }, selector);
}
