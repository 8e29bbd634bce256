// The web interface in Chromium against the built service, one service per
// test with its own fixture /dev.

import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { closeBrowser, lowestContrast, openBrowser, screenshot, watchApi, watchClipboard } from './browser.mjs';
import { BUILTINS, MAC_DEV, MANY_DEV, NOT_SERIAL, pair } from './desks.mjs';
import { BASE_URL, Service } from './service.mjs';

const WAIT_MS = 8000;
// A new board must show within one poll (2 s) and the scan that finds it.
const ONE_POLL_MS = 3500;

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await closeBrowser(browser);
});

/**
 * A page on a fresh service; `t.dialogs` collects every dialog that opens.
 * Unless `live`, the page is kept off the event stream, as an older service
 * or a proxy would keep it, so that it polls: the tests of what a poll shows
 * count the polls.
 */
function useService(devEntries, { live = false } = {}) {
  const t = {};
  beforeEach(async () => {
    t.service = await new Service({ devEntries }).start();
    t.page = await browser.newPage();
    if (!live) await t.page.route('**/api/events', (route) => route.abort());
    t.dialogs = [];
    t.page.on('dialog', (dialog) => {
      t.dialogs.push(dialog.message());
      dialog.dismiss();
    });
    t.pageErrors = [];
    t.page.on('pageerror', (err) => t.pageErrors.push(err.message));
    await watchApi(t.page);
    await watchClipboard(t.page);
  });
  afterEach(async () => {
    const maxPending = await t.page.evaluate(() => window.__apiLog?.maxPending ?? 0);
    // Each test starts with an empty localStorage (the origin is shared).
    await t.page.evaluate(() => localStorage.clear()).catch(() => {});
    await t.page.close();
    await t.service.dispose();
    assert.deepEqual(t.pageErrors, [], 'the page threw');
    assert.ok(maxPending <= 1, `never two requests in flight (saw ${maxPending})`);
  });
  return t;
}

async function load(page) {
  await page.goto(BASE_URL);
  await page.locator('#health[data-state="ok"]').waitFor({ timeout: WAIT_MS });
  await page.locator('#ports-summary:not(:empty)').waitFor({ timeout: WAIT_MS });
}

function row(page, key) {
  return page.locator(`#boards > li[data-key="${key}"]`);
}

function scansSoFar(page) {
  return page.evaluate(() => window.__apiLog.paths.filter((p) => p === '/api/scan').length);
}

/** Waits until the page has run `n` more scans. */
/** Waits until the page has asked for a scan since `seen` were counted, and has every answer in. */
async function scanAnswered(page, seen) {
  await page.waitForFunction((s) => window.__apiLog.paths.filter((p) => p === '/api/scan').length > s
    && window.__apiLog.pending === 0, seen);
}

async function waitForScans(page, n, timeout = WAIT_MS) {
  const seen = await scansSoFar(page);
  await page.waitForFunction(([s, k]) => window.__apiLog.paths.filter((p) => p === '/api/scan').length >= s + k,
    [seen, n], { timeout });
}

/** Asks for a scan now, as the "立即刷新" button does, without moving focus. */
async function rescan(page) {
  const seen = await scansSoFar(page);
  await page.evaluate(() => document.getElementById('rescan').click());
  await page.waitForFunction((s) => window.__apiLog.paths.filter((p) => p === '/api/scan').length > s, seen);
}

function plug(service, name) {
  for (const node of pair(name)) service.addNode(node);
}

function unplug(service, name) {
  for (const node of pair(name)) service.removeNode(node);
}

function setVisibility(page, value) {
  return page.evaluate((v) => {
    Object.defineProperty(document, 'visibilityState', { value: v, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, value);
}

/** Is `locator` wholly inside the window without scrolling? */
async function inFirstScreen(page, locator) {
  const box = await locator.boundingBox();
  const { scrollY, height } = await page.evaluate(() => ({ scrollY: window.scrollY, height: window.innerHeight }));
  return box !== null && scrollY === 0 && box.y >= 0 && box.y + box.height <= height;
}

/** The page's next list row fails to be made, once: a fault while drawing. */
async function failNextRowDrawn(page) {
  await page.evaluate(() => {
    const original = Document.prototype.createElement;
    let armed = true;
    Document.prototype.createElement = function createElement(...args) {
      if (armed && args[0] === 'li') {
        armed = false;
        throw new Error('injected render failure');
      }
      return original.apply(this, args);
    };
  });
}

describe('a Mac with four boards', () => {
  const t = useService(MAC_DEV);

  test('one compact row per board: name, the cu. node to open, its twin, nothing that says nothing', async () => {
    const { page } = t;
    await load(page);
    assert.equal(await page.locator('#health-text').textContent(), '服务运行中 · 版本 0.2.0');
    assert.equal(await page.locator('#ports-summary').textContent(), '4 个设备 · 2 个系统端口');

    const rows = await page.$$eval('#boards > li', (items) => items.map((li) => ({
      name: li.querySelector('.device-name').textContent,
      open: li.querySelector('.device-open .port').textContent,
      twin: li.querySelector('.twin:not([hidden]) .port')?.textContent ?? null,
      hint: li.querySelector('.hint-chip:not([hidden])')?.textContent ?? null,
      text: li.textContent,
    })));
    assert.deepEqual(rows.map((r) => [r.name, r.open, r.twin, r.hint]), [
      ['SLAB_USBtoUART', '/dev/cu.SLAB_USBtoUART', '/dev/tty.SLAB_USBtoUART', '推测：CP210x'],
      ['usbmodem1101', '/dev/cu.usbmodem1101', '/dev/tty.usbmodem1101', '推测：原生 USB'],
      ['usbserial-1420', '/dev/cu.usbserial-1420', '/dev/tty.usbserial-1420', '推测：USB 转串口'],
      ['wchusbserial14130', '/dev/cu.wchusbserial14130', '/dev/tty.wchusbserial14130', '推测：CH34x'],
    ]);
    for (const r of rows) {
      assert.doesNotMatch(r.text, /0000:0000|VID|USB$|非 USB|描述/, r.name);
      assert.equal(r.text.split(r.open).length, 2, `${r.open} is printed once`);
    }
    assert.equal(await page.locator('#boards .details:not([hidden])').count(), 0, 'no empty details');

    // The guess explains itself on hover (title) and on tap.
    const chip = row(page, 'usbserial-1420').locator('.hint-chip');
    assert.match(await chip.getAttribute('title'), /^推测，并非检测结果：.*CH34x、CP210x 或 FTDI/);
    await chip.click();
    assert.equal(await chip.getAttribute('aria-expanded'), 'true');
    assert.match(await row(page, 'usbserial-1420').locator('.hint-text').textContent(), /依据：usbserial- 后面只有数字/);
    await screenshot(page, 'hint-open');

    // Built-ins: set apart, collapsed, each with its reason.
    const block = page.locator('#builtins-block');
    assert.equal(await block.getAttribute('open'), null);
    await block.locator('summary').click();
    const builtins = await page.$$eval('#builtins > li', (items) => items.map((li) => [
      li.querySelector('.device-name').textContent, li.querySelectorAll('.port').length,
      li.querySelector('.reason').textContent]));
    assert.deepEqual(builtins.map(([name, n]) => [name, n]), [['Bluetooth-Incoming-Port', 2], ['debug-console', 2]]);
    for (const [, , reason] of builtins) assert.match(reason, /不是开发板/);
  });

  test('the strip waits for a board, then shows it with a copy button and a time that counts', async () => {
    const { page, service } = t;
    await load(page);
    assert.equal(await page.locator('#latest').getAttribute('data-state'), 'waiting');
    assert.equal(await page.locator('#boards .is-new').count(), 0, 'nothing is new on first load');

    plug(service, 'usbmodem2201');
    const item = page.locator('#arrival .arrival-item[data-key="usbmodem2201"]');
    await item.waitFor({ timeout: ONE_POLL_MS });
    assert.equal(await item.locator('.port').textContent(), '/dev/cu.usbmodem2201');
    assert.ok(await row(page, 'usbmodem2201').evaluate((li) => li.classList.contains('is-new')));
    assert.equal(await row(page, 'usbmodem2201').locator('.new-mark').textContent(), '新接入');
    const when = page.locator('#arrival-when');
    const first = await when.textContent();
    await page.waitForFunction((before) => {
      const now = document.getElementById('arrival-when').textContent;
      return now !== before && /^\d+ 秒前$/.test(now);
    }, first, { timeout: 4000 });

    // It stays past any few seconds, through quiet polls, until the next change.
    await waitForScans(page, 5, 15000);
    assert.equal(await item.count(), 1);
    assert.equal(await page.locator('#boards .is-new').count(), 1);

    // The tab title names it while the tab is hidden.
    await setVisibility(page, 'hidden');
    assert.equal(await page.title(), '（新）usbmodem2201 · Varnel');
    await setVisibility(page, 'visible');
    assert.equal(await page.title(), 'Varnel 串口设备');

    unplug(service, 'usbserial-1420');
    await page.locator('#removal .removal-name').filter({ hasText: 'usbserial-1420' }).waitFor({ timeout: ONE_POLL_MS });
    assert.match(await page.locator('#removal').textContent(), /最近拔出：usbserial-1420 \/dev\/cu\.usbserial-1420 · /);
    assert.equal(await item.count(), 1, 'a removal leaves the latest arrival in place');

    // The arrival unplugged again: the strip says so and offers nothing to copy.
    unplug(service, 'usbmodem2201');
    await item.locator('.gone-mark').waitFor({ timeout: ONE_POLL_MS });
    assert.equal(await item.locator('button').count(), 0);
  });

  test('a text selection survives polls and hot-plug', async () => {
    const { page, service } = t;
    await load(page);
    await page.evaluate(() => {
      const code = document.querySelector('#boards > li[data-key="usbserial-1420"] .device-open .port');
      const range = document.createRange();
      range.selectNodeContents(code);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    });
    await waitForScans(page, 2);
    plug(service, 'usbmodem3301');
    await row(page, 'usbmodem3301').waitFor({ timeout: ONE_POLL_MS });
    assert.equal(await page.evaluate(() => getSelection().toString()), '/dev/cu.usbserial-1420');
  });

  test('a name being typed and an open menu survive polls and hot-plug', async () => {
    const { page, service } = t;
    await load(page);
    await row(page, 'SLAB_USBtoUART').locator('.rename').click();
    await page.keyboard.type('温湿');
    await screenshot(page, 'rename', { fullPage: false });
    await waitForScans(page, 2);
    plug(service, 'usbmodem3301');
    await row(page, 'usbmodem3301').waitFor({ timeout: ONE_POLL_MS });
    // The board being named may even go away meanwhile.
    unplug(service, 'SLAB_USBtoUART');
    await waitForScans(page, 2);
    const input = row(page, 'SLAB_USBtoUART').locator('.rename-input');
    assert.equal(await input.inputValue(), '温湿');
    assert.ok(await input.evaluate((node) => node === document.activeElement), 'focus stays in the name');
    await page.keyboard.type('度节点');
    await page.keyboard.press('Enter');
    plug(service, 'SLAB_USBtoUART');
    await row(page, 'SLAB_USBtoUART').locator('.device-name').filter({ hasText: '温湿度节点' })
      .waitFor({ timeout: ONE_POLL_MS });

    const menu = row(page, 'usbmodem1101').locator('.command-menu');
    await menu.locator('summary').click();
    await waitForScans(page, 2);
    unplug(service, 'usbmodem3301');
    await row(page, 'usbmodem3301').waitFor({ state: 'detached', timeout: ONE_POLL_MS });
    assert.equal(await menu.getAttribute('open'), '');
    assert.ok(await menu.locator('.command-line').first().isVisible());
  });

  test('a nickname replaces the name, survives a reload and a replug, and can be removed', async () => {
    const { page, service } = t;
    await load(page);
    await row(page, 'usbmodem1101').locator('.rename').click();
    await page.keyboard.type('温湿度节点');
    await page.keyboard.press('Enter');
    const name = row(page, 'usbmodem1101').locator('.device-name');
    assert.equal(await name.textContent(), '温湿度节点');
    assert.equal(await row(page, 'usbmodem1101').locator('.device-key').textContent(), 'usbmodem1101');
    assert.ok(await row(page, 'usbmodem1101').locator('.rename').evaluate((b) => b === document.activeElement));

    await load(page);
    assert.equal(await name.textContent(), '温湿度节点', 'after a reload');

    unplug(service, 'usbmodem1101');
    await row(page, 'usbmodem1101').waitFor({ state: 'detached', timeout: ONE_POLL_MS });
    assert.match(await page.locator('#removal').textContent(), /最近拔出：温湿度节点/);
    plug(service, 'usbmodem1101');
    await row(page, 'usbmodem1101').waitFor({ timeout: ONE_POLL_MS });
    assert.equal(await name.textContent(), '温湿度节点', 'after a replug');
    // Back within seconds: the strip tells it as the named board coming back.
    assert.match(await page.locator('#arrival .arrival-name').textContent(), /^温湿度节点( 重新出现)?$/);

    await row(page, 'usbmodem1101').locator('.rename').click();
    await row(page, 'usbmodem1101').getByRole('button', { name: '清除名称' }).click();
    assert.equal(await name.textContent(), 'usbmodem1101');
    await load(page);
    assert.equal(await name.textContent(), 'usbmodem1101', 'removed for good');
  });

  test('copies the node, and a terminal command at a remembered baud rate, by keyboard', async () => {
    const { page } = t;
    await load(page);
    const copied = () => page.evaluate(() => window.__copied.at(-1));
    const board = row(page, 'usbserial-1420');

    await board.locator('.copy').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__copied.length === 1);
    assert.equal(await copied(), '/dev/cu.usbserial-1420');
    assert.match(await page.locator('#toast').textContent(), /^已复制：\/dev\/cu\.usbserial-1420$/);
    assert.ok(await board.locator('.copy').evaluate((b) => b.classList.contains('is-copied')));

    await page.keyboard.press('Tab'); // to the 命令 menu
    await page.keyboard.press('Enter');
    assert.equal(await board.locator('.command-menu').getAttribute('open'), '');
    await page.keyboard.press('Tab'); // to the baud rate
    assert.equal(await page.evaluate(() => document.activeElement.className), 'baud');
    await board.locator('.baud').selectOption('9600');
    await screenshot(page, 'command-menu', { fullPage: false });
    await board.locator('.command-line[data-terminal="screen"]').focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => window.__copied.length === 2);
    assert.equal(await copied(), 'screen /dev/cu.usbserial-1420 9600');
    await page.keyboard.press('Escape');
    assert.equal(await board.locator('.command-menu').getAttribute('open'), null, 'Escape closes the menu');

    await load(page);
    const other = row(page, 'SLAB_USBtoUART');
    await other.locator('.command-menu summary').click();
    assert.equal(await other.locator('.baud').inputValue(), '9600', 'the baud rate is remembered');
    await other.locator('.command-line[data-terminal="picocom"]').click();
    assert.equal(await copied(), 'picocom -b 9600 /dev/cu.SLAB_USBtoUART');
    // A click elsewhere closes the menu.
    await page.locator('h1').click();
    assert.equal(await other.locator('.command-menu').getAttribute('open'), null);
  });

  test('stops polling while hidden and resumes when visible again', async () => {
    const { page } = t;
    await load(page);
    await setVisibility(page, 'hidden');
    // Let a poll that was already running finish, then watch several periods.
    await page.waitForTimeout(500);
    const hiddenAt = await scansSoFar(page);
    await page.waitForTimeout(5000);
    assert.equal(await scansSoFar(page), hiddenAt, 'no scans while hidden');
    await setVisibility(page, 'visible');
    await waitForScans(page, 1);
  });

  test('a service that is gone: plain banner, full-contrast last list, recovery', async () => {
    const { page, service } = t;
    await load(page);
    await service.stop();
    await page.locator('#offline').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.match(await page.locator('#offline').textContent(), /无法连接到 Varnel 服务/);
    assert.equal(await page.locator('#health-text').textContent(), '无法连接服务');
    assert.equal(await page.title(), '（无法连接）Varnel 串口设备');
    assert.equal(await row(page, 'usbserial-1420').count(), 1, 'the last list stays');
    assert.ok(await page.locator('.stale-note').isVisible(), 'the list is marked as the last known');
    await screenshot(page, 'offline');

    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      const worst = await lowestContrast(page, '#boards .device-name, #boards .port, #boards .twin, '
        + '#boards .hint-chip, .summary, .stale-note, #latest p, .offline');
      assert.ok(worst.ratio >= 4.5, `${scheme}: ${worst.what} has contrast ${worst.ratio.toFixed(2)}:1`);
    }
    await page.emulateMedia({ colorScheme: 'light' });

    // An action tried now fails for want of the service ...
    await page.locator('#actions-block summary').click();
    await page.getByRole('button', { name: '清除缓存' }).click();
    await page.locator('#action-result[data-kind="down"]').waitFor({ timeout: WAIT_MS });

    service.addNode('cu.usbmodem-7');
    await service.start();
    await page.locator('#offline').waitFor({ state: 'hidden', timeout: WAIT_MS });
    await page.locator('#health[data-state="ok"]').waitFor({ timeout: WAIT_MS });
    await row(page, 'usbmodem-7').waitFor({ timeout: WAIT_MS });
    // ... and its error goes once the service is back.
    assert.ok(await page.locator('#action-result').isHidden());
    assert.equal(await page.title(), 'Varnel 串口设备');
  });

  test('a stalled service is reported as not answering, then recovers', async () => {
    const { page, service } = t;
    await load(page);
    service.pause();
    // Requests time out after 5 s.
    await page.locator('#offline').waitFor({ state: 'visible', timeout: 12000 });
    assert.equal(await page.locator('#health-text').textContent(), '无响应');
    assert.equal(await page.locator('#health').getAttribute('data-state'), 'warn');
    assert.match(await page.locator('#offline-title').textContent(), /没有响应/);
    assert.equal(await page.title(), '（无响应）Varnel 串口设备');
    await screenshot(page, 'stalled', { fullPage: false });
    service.resume();
    await page.locator('#offline').waitFor({ state: 'hidden', timeout: 12000 });
    assert.equal(await page.locator('#health-text').textContent(), '服务运行中 · 版本 0.2.0');
  });

  test('a failure while drawing the page is shown and polling goes on', async () => {
    const { page, service } = t;
    await load(page);
    await failNextRowDrawn(page);
    plug(service, 'usbmodem4401');
    const error = page.locator('#page-error');
    await error.waitFor({ state: 'visible', timeout: ONE_POLL_MS });
    assert.match(await error.textContent(), /injected render failure.*继续自动刷新/);
    await screenshot(page, 'page-error', { fullPage: false });
    await row(page, 'usbmodem4401').waitFor({ timeout: ONE_POLL_MS });
    await error.waitFor({ state: 'hidden', timeout: ONE_POLL_MS });
    assert.equal(await page.locator('#health').getAttribute('data-state'), 'ok');
    assert.equal(await page.locator('#arrival .arrival-item[data-key="usbmodem4401"]').count(), 1);
  });

  test('the change log: collapsed, newest first, at most 20 entries', async () => {
    const { page, service } = t;
    await load(page);
    const log = page.locator('#log-block');
    assert.equal(await log.getAttribute('open'), null);
    assert.equal(await page.locator('#log-count').textContent(), '暂无');
    // 11 plug-and-unplug rounds: 22 events.
    for (let i = 0; i < 11; i += 1) {
      plug(service, 'usbmodem5501');
      await rescan(page);
      await row(page, 'usbmodem5501').waitFor({ timeout: WAIT_MS });
      unplug(service, 'usbmodem5501');
      await rescan(page);
      await row(page, 'usbmodem5501').waitFor({ state: 'detached', timeout: WAIT_MS });
    }
    assert.equal(await page.locator('#log > li').count(), 20);
    assert.equal(await page.locator('#log-count').textContent(), '20 条');
    await log.locator('summary').click();
    const entries = await page.$$eval('#log > li', (items) => items.map((li) => li.textContent));
    await screenshot(page, 'change-log');
    assert.match(entries[0], /^\d\d:\d\d:\d\d拔出usbmodem5501\/dev\/cu\.usbmodem5501$/);
    assert.match(entries[1], /^\d\d:\d\d:\d\d接入usbmodem5501/);
  });

  test('the probe list: collapsed, built-ins hidden unless asked, labels translated, emptied on a failed scan', async () => {
    const { page } = t;
    await load(page);
    const block = page.locator('#probe-block');
    assert.equal(await block.getAttribute('open'), null);
    await page.locator('#probe-summary:not(:empty)').waitFor({ timeout: WAIT_MS });
    // One line per device that the service's entries name, built-ins only on request.
    const quick = await (await fetch(`${BASE_URL}api/quick-detect`)).json();
    assert.equal(quick.data.total, 12);
    const named = [...new Set(quick.data.devices.map((d) => d.port_name.replace(/^\/dev\/(cu|tty)\./, '')))];
    assert.equal(await page.locator('#probe-summary').textContent(), '服务列出 12 个条目');
    await block.locator('summary').click();
    const lines = () => page.$$eval('#probe > li', (items) => items.map((li) => li.querySelector('.probe-name').textContent));
    assert.deepEqual((await lines()).sort(), named.filter((k) => !BUILTINS.includes(k)).sort());
    assert.doesNotMatch(await page.locator('#probe').textContent(), /类别 ?serial|VID:PID/);
    await page.locator('#probe-all').check();
    assert.deepEqual((await lines()).sort(), named.sort());
    assert.match(await page.locator('#probe').textContent(), /类别：串口/);
    await screenshot(page, 'probe');

    await page.route('**/api/scan', (route) => route.fulfill({
      contentType: 'application/json',
      body: '{"success":false,"error":"扫描设备失败: open /dev: permission denied","time_ms":1}\n',
    }));
    await page.locator('#ports-error').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await page.locator('#probe > li').count(), 0);
    assert.match(await page.locator('#probe-error').textContent(), /设备扫描失败，待探测列表已清空/);
  });

  test('the service\'s other actions sit in a secondary area and say plainly what is not there yet', async () => {
    const { page } = t;
    await load(page);
    assert.equal(await page.locator('#actions-block').getAttribute('open'), null);
    assert.equal(await page.locator('.button.primary').count(), 0, 'no action is the primary button');
    await page.locator('#actions-block summary').focus();
    await page.keyboard.press('Enter');
    const cases = [
      { button: '开始探测', kind: 'not-yet', text: '开始探测：服务表示此功能尚未提供（服务原话：“探测功能开发中”）。' },
      { button: '探测历史', kind: 'ok', text: '探测历史：服务没有探测历史记录。' },
      { button: '清除缓存', kind: 'ok', text: '清除缓存：缓存已清除' },
    ];
    for (const c of cases) {
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement.textContent), c.button);
      assert.notEqual(await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle), 'none',
        `focus is visible on ${c.button}`);
      await page.keyboard.press('Enter');
      await page.waitForFunction((want) => document.getElementById('action-result').textContent === want,
        c.text, { timeout: WAIT_MS });
      assert.equal(await page.locator('#action-result').getAttribute('data-kind'), c.kind, c.button);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), c.button, 'focus stays');
    }
    await screenshot(page, 'actions');
  });

  test('stays readable in dark mode and on a narrow window', async () => {
    const { page } = t;
    await page.emulateMedia({ colorScheme: 'dark' });
    await load(page);
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    assert.notEqual(bg, 'rgb(244, 245, 247)', 'dark background in dark mode');
    for (const scheme of ['dark', 'light']) {
      await page.emulateMedia({ colorScheme: scheme });
      const worst = await lowestContrast(page, '#boards .device-name, #boards .port, #boards .twin, '
        + '#boards .hint-chip, #boards .trust-chip, #boards .age, #boards .button, .summary, .hint, #latest p, summary');
      assert.ok(worst.ratio >= 4.5, `${scheme}: ${worst.what} has contrast ${worst.ratio.toFixed(2)}:1`);
    }
    await page.setViewportSize({ width: 360, height: 780 });
    await row(page, 'usbmodem1101').locator('.command-menu summary').click();
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth
      - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `no sideways scrolling on a narrow window (overflow ${overflow}px)`);
  });
});

describe('node facts from the service', () => {
  const t = useService(MAC_DEV);

  const holders = (page, key) => row(page, key).locator('.holders');

  test('who holds a port: one program with its kill command, two with a warning, none once they exit', async () => {
    const { page, service } = t;
    const screen = await service.hold('cu.usbserial-1420', 'screen');
    await load(page);
    const box = holders(page, 'usbserial-1420');
    await box.locator('.holder-text').filter({ hasText: `占用：screen（pid ${screen.pid}）` })
      .waitFor({ timeout: WAIT_MS });
    assert.ok(await holders(page, 'usbmodem1101').isHidden(), 'a port nobody holds says nothing');
    await box.getByRole('button', { name: `复制 kill ${screen.pid}` }).click();
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), `kill ${screen.pid}`);
    // The command menu says it beside the commands that would fail to open the port.
    const menu = row(page, 'usbserial-1420').locator('.command-menu');
    await menu.locator('summary').click();
    assert.equal(await menu.locator('.menu-held').textContent(), `已被 screen（pid ${screen.pid}）占用`);
    await screenshot(page, 'held-menu', { fullPage: false });
    await menu.locator('summary').click();

    // The twin node counts too: a second program on tty. splits the data.
    const minicom = await service.hold('tty.usbserial-1420', 'minicom');
    await box.locator('.holders-warning').waitFor({ timeout: WAIT_MS });
    assert.equal(await box.locator('.holders-warning').textContent(), '多个程序同时打开，数据会被分走');
    assert.deepEqual((await box.locator('.holder-text').allTextContents()).sort(),
      [`minicom（pid ${minicom.pid}）`, `screen（pid ${screen.pid}）`].sort());
    assert.equal(await box.locator('.kill').count(), 2);
    await screenshot(page, 'held-by-two', { fullPage: false });

    await screen.release();
    await minicom.release();
    await box.waitFor({ state: 'hidden', timeout: WAIT_MS });
    assert.equal(await row(page, 'usbserial-1420').evaluate((li) => li.classList.contains('is-held')), false);
  });

  test('facts are asked for at most every 3 s, and never while hidden', async () => {
    const { page } = t;
    await load(page);
    const count = () => page.evaluate(() => window.__apiLog.paths.filter((p) => p === '/api/nodes').length);
    const first = await count();
    assert.ok(first >= 1, 'asked for with the first scan');
    await page.waitForTimeout(7000);
    const asked = (await count()) - first;
    assert.ok(asked >= 1 && asked <= 3, `asked ${asked} times in 7 s`);
    await setVisibility(page, 'hidden');
    await page.waitForTimeout(500);
    const hiddenAt = await count();
    await page.waitForTimeout(4000);
    assert.equal(await count(), hiddenAt, 'not asked while hidden');
  });

  test('every row says how long ago it appeared, boards from before the page included', async () => {
    const { page, service } = t;
    await load(page);
    await row(page, 'usbmodem1101').locator('.age:not([hidden])').waitFor({ timeout: WAIT_MS });
    const ages = await page.$$eval('#boards > li .age', (nodes) => nodes.map((n) => n.textContent));
    assert.equal(ages.length, 4);
    for (const age of ages) assert.match(age, /^(刚刚|\d+ 秒前)接入$/);
    plug(service, 'usbmodem2201');
    const fresh = row(page, 'usbmodem2201');
    await fresh.waitFor({ timeout: ONE_POLL_MS });
    assert.match(await fresh.locator('.age').textContent(), /^(刚刚|\d+ 秒前)接入$/);
    assert.ok(await fresh.locator('.new-mark').isVisible(), 'the latest arrival keeps its mark');
  });

  // The built-in ports are set apart by what the facts say of them: without
  // facts, they are rows like the others.
  test('a service without facts, or one that refuses them: the scan\'s rows, claiming nothing the facts would say', async () => {
    const { page } = t;
    const replies = [
      { status: 404, contentType: 'text/plain; charset=utf-8', body: '404 Not Found\n' },
      { status: 403, contentType: 'application/json', body: '{"success":false,"error":"仅限本机访问","time_ms":0}\n' },
    ];
    for (const reply of replies) {
      await page.route('**/api/nodes', (route) => route.fulfill(reply));
      await load(page);
      await waitForScans(page, 3);
      assert.equal(await page.locator('#boards > li').count(), 6, `HTTP ${reply.status}`);
      assert.ok(await page.locator('#builtins-block').isHidden());
      assert.equal(await page.locator('#boards .holders:not([hidden])').count(), 0);
      assert.equal(await page.locator('#boards .trust-chip:not([hidden])').count(), 0, 'no word of what a name promises');
      assert.ok(await page.locator('#portless-block').isHidden());
      // Nothing known is nothing claimed: no word of holders that may be missing.
      const menu = row(page, 'usbmodem1101').locator('.command-menu');
      await menu.locator('summary').click();
      assert.ok(await menu.locator('.menu-unseen').isHidden());
      await menu.locator('summary').click();
      assert.ok(await page.locator('#page-error').isHidden());
      const asked = await page.evaluate(() => window.__apiLog.paths.filter((p) => p === '/api/nodes').length);
      assert.equal(asked, 1, 'a refusal is not asked again at once');
      await page.unroute('**/api/nodes');
    }
  });

  test('holders that may be missing are said beside a port that looks free, not over the list', async () => {
    const { page, service } = t;
    const screen = await service.hold('cu.usbserial-1420', 'screen');
    // Each case: what the service says of its holders, and whether a free
    // port's menu says that some could not be looked for.
    for (const [complete, hinted] of [[false, true], [true, false]]) {
      await page.route('**/api/nodes', async (route) => {
        const reply = await route.fetch();
        const body = await reply.json();
        body.data.holders_complete = complete;
        await route.fulfill({ response: reply, body: JSON.stringify(body) });
      });
      await load(page);
      await row(page, 'usbserial-1420').locator('.holder').waitFor({ timeout: WAIT_MS });
      const free = row(page, 'usbmodem1101').locator('.command-menu');
      await free.locator('summary').click();
      const hint = free.locator('.menu-unseen');
      assert.equal(await hint.isVisible(), hinted, `holders_complete ${complete}`);
      if (hinted) {
        // Said by what is known, whoever the service runs as.
        assert.match(await hint.textContent(), /^没看到占用它的程序。不过有些程序无法查看/);
        await screenshot(page, 'holders-unseen', { fullPage: false });
      }
      await free.locator('summary').click();
      // A held port says who holds it, and nothing of the others.
      const held = row(page, 'usbserial-1420').locator('.command-menu');
      await held.locator('summary').click();
      assert.equal(await held.locator('.menu-held').textContent(), `已被 screen（pid ${screen.pid}）占用`);
      assert.ok(await held.locator('.menu-unseen').isHidden());
      await held.locator('summary').click();
      // With the menus closed, no word of it anywhere: not under the list, not in a row.
      assert.doesNotMatch(await page.locator('main').innerText(), /无法查看|权限/);
      await page.unroute('**/api/nodes');
    }
  });
});

describe('names and the hardware behind them', () => {
  const KEYS = ['usbserial-A50285BI', 'usbmodem14101', 'usbmodem14103', 'usbserial-1420', 'wchusbserial1420',
    'usbserial-0001', 'SLAB_USBtoUART'];
  const t = useService(KEYS.flatMap(pair));

  test('a badge says whether the name can go into a config, as a guess explained on hover and tap', async () => {
    const { page } = t;
    await load(page);
    const badge = (key) => row(page, key).locator('.trust-chip');
    const cases = [
      ['usbserial-A50285BI', '推测：名称稳定'],
      ['usbmodem14101', '推测：随插口变化'],
      ['usbserial-1420', '推测：随插口变化'],
      ['usbserial-0001', '推测：默认序列号，可能重复'],
    ];
    for (const [key, text] of cases) assert.equal(await badge(key).textContent(), text, key);
    assert.ok(await badge('SLAB_USBtoUART').isHidden(), 'no badge where the name says nothing');
    assert.match(await badge('usbserial-A50285BI').getAttribute('title'), /^推测，并非检测结果：名称稳定。.*序列号/);
    await badge('usbserial-A50285BI').click();
    assert.equal(await badge('usbserial-A50285BI').getAttribute('aria-expanded'), 'true');
    assert.match(await row(page, 'usbserial-A50285BI').locator('.trust-text').textContent(), /插在哪个 USB 口上都一样/);
  });

  test('one board\'s interfaces, and one adapter under two drivers, are one row each', async () => {
    const { page } = t;
    await load(page);
    assert.deepEqual(await page.$$eval('#boards > li', (items) => items.map((li) => li.dataset.key)),
      ['SLAB_USBtoUART', 'usbmodem14101', 'usbserial-0001', 'usbserial-1420', 'usbserial-A50285BI']);
    // Nothing is known of their USB devices here: the service joins them by name, and the row says it is a guess.
    const board = row(page, 'usbmodem14101').locator('.siblings');
    assert.equal(await board.textContent(), '推测（按名称）是同一块板的其他节点：/dev/cu.usbmodem14103复制');
    await board.getByRole('button', { name: '复制 /dev/cu.usbmodem14103' }).click();
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), '/dev/cu.usbmodem14103');
    assert.equal(await row(page, 'usbserial-1420').locator('.siblings').textContent(),
      '推测（按名称）是同一块板的其他节点：/dev/cu.wchusbserial1420复制');
    await screenshot(page, 'siblings');
  });
});

describe('copy for tools', () => {
  const t = useService(['usbserial-A50285BI', 'usbserial-1420'].flatMap(pair));

  test('the command menu has the embedded tools, and a platformio.ini line only for a name that stays', async () => {
    const { page } = t;
    await page.setViewportSize({ width: 1280, height: 900 });
    await load(page);
    const stable = row(page, 'usbserial-A50285BI');
    await stable.locator('.command-menu summary').click();
    await stable.locator('.baud').selectOption('460800');
    assert.deepEqual(await stable.locator('.command-line:not([hidden]) code').allTextContents(), [
      'screen /dev/cu.usbserial-A50285BI 460800',
      'picocom -b 460800 /dev/cu.usbserial-A50285BI',
      'python3 -m serial.tools.miniterm /dev/cu.usbserial-A50285BI 460800',
      'tio -b 460800 /dev/cu.usbserial-A50285BI',
      'mpremote connect /dev/cu.usbserial-A50285BI',
      'esptool.py --port /dev/cu.usbserial-A50285BI chip_id',
      'pio device monitor -p /dev/cu.usbserial-A50285BI -b 460800',
      'upload_port = /dev/cu.usbserial-A50285BI*',
    ]);
    assert.ok(await stable.locator('.menu-note').isHidden());
    await screenshot(page, 'command-menu-tools', { fullPage: false });
    await stable.getByRole('button', { name: /复制 platformio\.ini 设置/ }).click();
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), 'upload_port = /dev/cu.usbserial-A50285BI*');

    const socket = row(page, 'usbserial-1420');
    await socket.locator('.command-menu summary').click();
    assert.ok(await socket.locator('.config-line').isHidden());
    assert.match(await socket.locator('.menu-note').textContent(), /^这个名称随 USB 插口变化：插到另一个口后名称会变/);
    // A name that does not stay gets the script forms, which find the port when they run.
    assert.deepEqual((await socket.locator('.command-line:not([hidden]) code').allTextContents()).slice(-2), [
      'pio run -t upload --upload-port "$(varnelctl wait --new)"',
      'esptool.py --port "$(varnelctl wait --new)" flash_id',
    ]);
    await screenshot(page, 'command-menu-scripts', { fullPage: false });
    await socket.getByRole('button', { name: /复制 PlatformIO 上传（脚本） 命令/ }).click();
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), 'pio run -t upload --upload-port "$(varnelctl wait --new)"');
  });
});

describe('a board that moves', () => {
  const t = useService(MAC_DEV);

  test('a board back within 5 s under a new name says so, and its name can follow it in one click', async () => {
    const { page, service } = t;
    await load(page);
    await row(page, 'usbmodem1101').locator('.rename').click();
    await page.keyboard.type('温湿度节点');
    await page.keyboard.press('Enter');
    await row(page, 'usbmodem1101').locator('.command-menu summary').click();
    await row(page, 'usbmodem1101').locator('.baud').selectOption('9600');
    await page.locator('h1').click();

    unplug(service, 'usbmodem1101');
    await rescan(page);
    await row(page, 'usbmodem1101').waitFor({ state: 'detached', timeout: WAIT_MS });
    plug(service, 'usbmodem1201');
    await rescan(page);
    const item = page.locator('#arrival .arrival-item[data-key="usbmodem1201"]');
    await item.waitFor({ timeout: WAIT_MS });
    assert.equal(await item.locator('.move-text').textContent(), '温湿度节点 重新出现为 usbmodem1201');
    assert.ok(await page.locator('#removal').isHidden(), 'the removal is told by the move');
    assert.match(await page.locator('#log > li').first().textContent(), /接入温湿度节点 重新出现为 usbmodem1201\/dev\/cu\.usbmodem1201$/);
    await screenshot(page, 'moved', { fullPage: false });

    await item.getByRole('button', { name: '沿用名称“温湿度节点”和波特率 9600' }).click();
    assert.equal(await row(page, 'usbmodem1201').locator('.device-name').textContent(), '温湿度节点');
    assert.equal(await item.locator('.carry').count(), 0, 'offered once');
    // The rate is the board's own now, not merely the last one chosen.
    await row(page, 'SLAB_USBtoUART').locator('.command-menu summary').click();
    await row(page, 'SLAB_USBtoUART').locator('.baud').selectOption('115200');
    await page.locator('h1').click();
    await row(page, 'usbmodem1201').locator('.command-menu summary').click();
    assert.equal(await row(page, 'usbmodem1201').locator('.baud').inputValue(), '9600');
    await page.locator('h1').click();

    // Back under the same name: said so, and nothing to carry.
    unplug(service, 'usbserial-1420');
    await rescan(page);
    await row(page, 'usbserial-1420').waitFor({ state: 'detached', timeout: WAIT_MS });
    plug(service, 'usbserial-1420');
    await rescan(page);
    await page.locator('#arrival .move-text').filter({ hasText: 'usbserial-1420 重新出现' }).waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#arrival .move-text').textContent(), 'usbserial-1420 重新出现');
    assert.equal(await page.locator('#arrival .carry').count(), 0);
  });

  test('a board back after more than 5 s is a plain arrival', async () => {
    const { page, service } = t;
    await load(page);
    unplug(service, 'usbmodem1101');
    await rescan(page);
    await row(page, 'usbmodem1101').waitFor({ state: 'detached', timeout: WAIT_MS });
    await page.waitForTimeout(5500);
    plug(service, 'usbmodem1201');
    await rescan(page);
    await page.locator('#arrival .arrival-item[data-key="usbmodem1201"]').waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#arrival .move-text').count(), 0);
    assert.ok(await page.locator('#removal').isVisible());
  });
});

describe('finding the user\'s board', () => {
  const t = useService(MAC_DEV);
  const step = (page) => page.locator('#find-title').textContent();

  test('unplug, replug, and the board that came back is marked, in view, its copy button focused', async () => {
    const { page, service } = t;
    await page.setViewportSize({ width: 390, height: 844 });
    await load(page);
    await page.getByRole('button', { name: '找出我的开发板' }).click();
    assert.equal(await step(page), '请拔下开发板');
    assert.equal(await page.locator('#find-start').getAttribute('aria-pressed'), 'true');
    await screenshot(page, 'find-1-unplug', { fullPage: false });
    // Polls come every half second while searching.
    await waitForScans(page, 4, 3000);

    unplug(service, 'usbmodem1101');
    await page.waitForFunction(() => document.getElementById('find-title').textContent === '请重新插上', null,
      { timeout: 2000 });
    assert.match(await page.locator('#find-text').textContent(), /已看到 usbmodem1101 拔出/);
    await screenshot(page, 'find-2-replug', { fullPage: false });

    plug(service, 'usbmodem1201');
    await page.waitForFunction(() => document.getElementById('find-title').textContent === '就是它', null,
      { timeout: 2000 });
    assert.match(await page.locator('#find-text').textContent(), /重新插上后名称变了：原来是 usbmodem1101，现在是 usbmodem1201。/);
    const found = row(page, 'usbmodem1201');
    assert.ok(await found.evaluate((li) => li.classList.contains('is-found')));
    assert.equal(await found.locator('.found-mark').textContent(), '就是它');
    assert.ok(await found.locator('.copy').evaluate((b) => b === document.activeElement), 'its copy button has the focus');
    await page.waitForTimeout(600); // the smooth scroll
    const box = await found.boundingBox();
    assert.ok(box.y >= 0 && box.y + box.height <= 844, 'the row is in view');
    await screenshot(page, 'find-3-found', { fullPage: false });
    await page.keyboard.press('Enter');
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), '/dev/cu.usbmodem1201');

    await page.getByRole('button', { name: '关闭' }).click();
    assert.ok(await page.locator('#find').isHidden());
    assert.equal(await found.locator('.found-mark').isHidden(), true);
    const before = await scansSoFar(page);
    await page.waitForTimeout(2500);
    assert.ok((await scansSoFar(page)) - before <= 2, 'back to a poll every two seconds');
  });

  test('a hub is named as such; the search can be cancelled at any step, and gives up after a minute', async () => {
    const { page, service } = t;
    await load(page);
    const start = page.getByRole('button', { name: '找出我的开发板' });
    const seen = await scansSoFar(page);
    await start.click();
    // The search asks for a scan at once: one that ran between the two unplugs would see one
    // device go, not two together.
    await scanAnswered(page, seen);
    unplug(service, 'usbmodem1101');
    unplug(service, 'usbserial-1420');
    await page.waitForFunction(() => document.getElementById('find-title').textContent === '请重新插上', null,
      { timeout: 2000 });
    assert.match(await page.locator('#find-text').textContent(), /^同时有 2 个设备消失了，拔下的可能是 USB 集线器（扩展坞）/);
    await screenshot(page, 'find-hub', { fullPage: false });
    await page.getByRole('button', { name: '取消' }).click();
    assert.ok(await page.locator('#find').isHidden());
    assert.ok(await start.evaluate((b) => b === document.activeElement), 'focus back on the button');

    await start.click();
    await page.keyboard.press('Escape');
    assert.ok(await page.locator('#find').isHidden(), 'Escape cancels');

    await start.click();
    await page.evaluate(() => {
      const now = Date.now;
      Date.now = () => now() + 61000;
    });
    await page.waitForFunction(() => document.getElementById('find-title').textContent === '没有找到', null,
      { timeout: 2000 });
    assert.equal(await page.locator('#find-text').textContent(), '60 秒内没有看到设备拔下或插上，已停止寻找。');
    await screenshot(page, 'find-timeout', { fullPage: false });
  });
});

describe('the page on the event stream', () => {
  const t = useService(MAC_DEV, { live: true });

  /** Every request the page sends, fetches and the stream alike, as paths. */
  function countRequests(page) {
    const seen = [];
    page.on('request', (request) => {
      const url = new URL(request.url());
      if (url.pathname.startsWith('/api/')) seen.push(url.pathname);
    });
    return seen;
  }

  test('a plug appears without a poll, and nothing is asked while nothing changes', async () => {
    const { page, service } = t;
    const requests = countRequests(page);
    await load(page);
    await page.waitForTimeout(300);
    assert.deepEqual(requests.filter((p) => p !== '/api/quick-detect'), ['/api/events', '/api/health']);
    const before = requests.length;
    const started = Date.now();
    plug(service, 'usbmodem9901');
    await row(page, 'usbmodem9901').waitFor({ timeout: 1500 });
    assert.ok(Date.now() - started < 1500, 'well inside a poll period');
    assert.ok(await page.locator('#arrival .arrival-item[data-key="usbmodem9901"]').isVisible());
    // The change itself asks only for the new probe list.
    assert.deepEqual(requests.slice(before).filter((p) => p !== '/api/quick-detect'), []);
    const quiet = requests.length;
    await page.waitForTimeout(4500);
    assert.deepEqual(requests.slice(quiet), [], 'no request at all while nothing changes');
    assert.equal(await scansSoFar(page), 0, 'never a poll');
  });

  test('hidden closes the stream; visible opens it again with the current state', async () => {
    const { page, service } = t;
    const requests = countRequests(page);
    await load(page);
    await setVisibility(page, 'hidden');
    unplug(service, 'usbmodem1101');
    await page.waitForTimeout(1500);
    assert.equal(await row(page, 'usbmodem1101').count(), 1, 'a hidden page hears nothing');
    assert.equal(requests.filter((p) => p === '/api/events').length, 1);
    await setVisibility(page, 'visible');
    await page.waitForFunction(() => !document.querySelector('#boards > li[data-key="usbmodem1101"]'), null,
      { timeout: 2000 });
    assert.equal(requests.filter((p) => p === '/api/events').length, 2);
    assert.equal(await scansSoFar(page), 0);
  });

  test('a refused stream falls back to polling quietly', async () => {
    const { page, service } = t;
    await page.route('**/api/events', (route) => route.fulfill({
      status: 503, contentType: 'application/json',
      body: '{"success":false,"error":"实时连接已满，请稍后再试","time_ms":1}\n',
    }));
    await load(page);
    await waitForScans(page, 1);
    plug(service, 'usbmodem9902');
    await row(page, 'usbmodem9902').waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#health').getAttribute('data-state'), 'ok');
    assert.ok(await page.locator('#offline').isHidden(), 'nothing alarming');
    assert.ok(await page.locator('#page-error').isHidden());
  });

  test('a failure while drawing an event is shown until the next event draws the page', async () => {
    const { page, service } = t;
    await load(page);
    await failNextRowDrawn(page);
    plug(service, 'usbmodem4401');
    const error = page.locator('#page-error');
    await error.waitFor({ state: 'visible', timeout: 1500 });
    assert.match(await error.textContent(), /injected render failure/);
    // It stays while nothing else comes ...
    await page.waitForTimeout(500);
    assert.ok(await error.isVisible());
    // ... and the next event draws everything again.
    plug(service, 'usbserial-4402');
    await row(page, 'usbserial-4402').waitFor({ timeout: 1500 });
    await row(page, 'usbmodem4401').waitFor({ timeout: 1500 });
    assert.ok(await error.isHidden());
    assert.equal(await scansSoFar(page), 0, 'never a poll');
  });

  test('find my board runs on the events, with no poll', async () => {
    const { page, service } = t;
    await load(page);
    await page.getByRole('button', { name: '找出我的开发板' }).click();
    unplug(service, 'usbserial-1420');
    await page.waitForFunction(() => document.getElementById('find-title').textContent === '请重新插上', null,
      { timeout: 1500 });
    plug(service, 'usbserial-1420');
    await page.waitForFunction(() => document.getElementById('find-title').textContent === '就是它', null,
      { timeout: 1500 });
    assert.ok(await row(page, 'usbserial-1420').evaluate((li) => li.classList.contains('is-found')));
    assert.equal(await scansSoFar(page), 0, 'never a poll');
  });
});

describe('remembered per board', () => {
  // Two paired devices' serial services, which the service calls Bluetooth.
  const t = useService([...MAC_DEV, ...pair('HC-05-SPPDev'), ...pair('Redmi-Buds-SerialPort')]);

  test('each board keeps its baud rate; one never set gets the last chosen', async () => {
    const { page } = t;
    await load(page);
    const choose = async (key, baud) => {
      await row(page, key).locator('.command-menu summary').click();
      await row(page, key).locator('.baud').selectOption(String(baud));
      await page.locator('h1').click();
    };
    const baudOf = async (key) => {
      await row(page, key).locator('.command-menu summary').click();
      const value = await row(page, key).locator('.baud').inputValue();
      await page.locator('h1').click();
      return value;
    };
    await choose('usbmodem1101', 9600);
    assert.equal(await baudOf('SLAB_USBtoUART'), '9600', 'the last chosen is the default');
    await choose('SLAB_USBtoUART', 57600);
    await load(page);
    assert.deepEqual([await baudOf('usbmodem1101'), await baudOf('SLAB_USBtoUART'), await baudOf('usbserial-1420')],
      ['9600', '57600', '57600']);
    await row(page, 'usbmodem1101').locator('.command-menu summary').click();
    await row(page, 'usbmodem1101').locator('.command-line[data-terminal="screen"]').click();
    assert.equal(await page.evaluate(() => window.__copied.at(-1)), 'screen /dev/cu.usbmodem1101 9600');
  });

  test('the board copied last is marked; once it is gone, Bluetooth ports left alone bring a warning', async () => {
    const { page, service } = t;
    await load(page);
    assert.equal(await page.locator('#boards .used-mark:not([hidden])').count(), 0);
    await row(page, 'usbserial-1420').locator('.copy').click();
    const mark = row(page, 'usbserial-1420').locator('.used-mark');
    await mark.waitFor();
    assert.equal(await mark.textContent(), '上次使用');
    await load(page);
    assert.ok(await mark.isVisible(), 'kept over a reload');
    assert.equal(await page.locator('#boards .used-mark:not([hidden])').count(), 1);

    // Gone, with other USB boards left: nothing to warn of.
    unplug(service, 'usbserial-1420');
    await rescan(page);
    await row(page, 'usbserial-1420').waitFor({ state: 'detached', timeout: WAIT_MS });
    assert.ok(await page.locator('#used-warning').isHidden());
    for (const key of ['SLAB_USBtoUART', 'usbmodem1101', 'wchusbserial14130']) unplug(service, key);
    await rescan(page);
    const warning = page.locator('#used-warning');
    await warning.waitFor({ timeout: WAIT_MS });
    assert.match(await warning.textContent(), /^上次使用的 usbserial-1420 不在了，剩下的 2 个端口看起来是蓝牙设备/);
    await screenshot(page, 'bluetooth-warning', { fullPage: false });
    plug(service, 'usbserial-1420');
    await rescan(page);
    await warning.waitFor({ state: 'hidden', timeout: WAIT_MS });
  });
});

describe('thirty boards', () => {
  const t = useService(MANY_DEV);

  for (const size of [{ width: 1280, height: 800 }, { width: 390, height: 844 }]) {
    test(`a board plugged in shows in the first screen at ${size.width}x${size.height}, copy button included`, async () => {
      const { page, service } = t;
      await page.setViewportSize(size);
      await load(page);
      assert.equal(await page.locator('#boards > li').count(), 30);
      plug(service, 'usbmodem9901');
      const item = page.locator('#arrival .arrival-item[data-key="usbmodem9901"]');
      await item.waitFor({ timeout: ONE_POLL_MS });
      assert.ok(await inFirstScreen(page, item.locator('.port')), 'the node is in the first screen');
      assert.ok(await inFirstScreen(page, item.locator('.copy')), 'its copy button is in the first screen');
      await item.locator('.copy').click();
      assert.equal(await page.evaluate(() => window.__copied.at(-1)), '/dev/cu.usbmodem9901');
    });
  }

  test('30 boards fit in about two screens at 1280x800', async () => {
    const { page } = t;
    await page.setViewportSize({ width: 1280, height: 800 });
    await load(page);
    const listHeight = await page.locator('#boards').evaluate((ul) => ul.getBoundingClientRect().height);
    assert.ok(listHeight <= 1400, `the list is ${listHeight}px tall`);
  });
});

describe('no serial node at all', () => {
  const t = useService(NOT_SERIAL);

  test('the empty state gives the usual causes, and the Linux naming on a Linux browser', async () => {
    const { page } = t;
    await load(page);
    const empty = page.locator('#boards-empty');
    assert.ok(await empty.isVisible());
    const text = await empty.textContent();
    for (const cause of [/只能充电/, /换一个 USB 口/, /集线器/, /CH34x 或 CP210x/]) assert.match(text, cause);
    assert.ok(await page.locator('#linux-note').isVisible(), 'Chromium here runs on Linux');
    assert.match(await page.locator('#linux-note').textContent(), /\/dev\/ttyUSB\* 或 \/dev\/ttyACM\*.*dmesg/);
    await page.getByRole('button', { name: '找出我的开发板' }).click();
    assert.equal(await page.locator('#find-title').textContent(), '没有可找的设备');
    assert.equal(await page.getByRole('button', { name: '关闭' }).count(), 1);

    await page.addInitScript(() => {
      Object.defineProperty(Navigator.prototype, 'userAgent',
        { get: () => 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/537.36 Chrome/120 Safari/537.36' });
    });
    await load(page);
    assert.ok(await page.locator('#linux-note').isHidden(), 'no Linux note on a Mac');
  });
});

// The parts of each board row that must neither overlap one another nor
// leave the window: as [row key, part, left, top, right, bottom, overflow],
// overflow being how far a part's own text runs past its box.
function rowParts(page) {
  return page.$$eval('#boards > li', (items) => items.flatMap((li) => [...li.querySelectorAll(
    '.device-name, .mark, .device-key, .hint-chip, .trust-chip, .age, .device-open .port, .copy, '
    + '.command-menu > summary, .twin, .rename')]
    .filter((node) => node.checkVisibility())
    .map((node) => {
      const box = node.getBoundingClientRect();
      return [li.dataset.key, node.className, box.left, box.top, box.right, box.bottom,
        node.scrollWidth - node.clientWidth];
    })));
}

/** Asserts that no row's parts overlap or leave the window, and that the page does not scroll sideways. */
async function assertRowsFit(page, label) {
  const windowWidth = await page.evaluate(() => document.documentElement.clientWidth);
  const parts = await rowParts(page);
  for (const [key, part, left, , right, , overflow] of parts) {
    assert.ok(left >= 0 && right <= windowWidth, `${label}: ${key} ${part} spans ${left}..${right}`);
    assert.ok(overflow <= 0, `${label}: ${key} ${part} runs ${overflow}px past its box`);
  }
  for (const [i, a] of parts.entries()) {
    for (const b of parts.slice(i + 1)) {
      if (a[0] !== b[0]) continue;
      const apart = a[4] <= b[2] || b[4] <= a[2] || a[5] <= b[3] || b[5] <= a[3];
      assert.ok(apart, `${label}: ${a[0]}: ${a[1]} overlaps ${b[1]}`);
    }
  }
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth
    - document.documentElement.clientWidth);
  assert.ok(overflow <= 0, `${label}: no sideways scrolling (overflow ${overflow}px)`);
  return parts;
}

describe('a long node name', () => {
  // 57 characters: a board behind a chain of hubs, or a driver that puts
  // its product string into the name.
  const LONG = 'usbmodem-very-long-name-of-a-board-from-a-hub-001';
  // A device name of 57 characters, its node longer still, with no place
  // to break but a hyphen.
  const LONGER = 'usbserial-ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-abcdefghij';
  // The longest of the usual names, which still keeps to the node column.
  const USUAL = 'usbserial-FT2ABCDEA';
  const t = useService([...MAC_DEV, ...[LONG, LONGER, USUAL].flatMap(pair)]);

  test('overlaps none of its row\'s parts and leaves none off screen at 800, 1024 and 1280 px', async () => {
    const { page } = t;
    assert.equal(`/dev/cu.${LONG}`.length, 57);
    await load(page);
    await row(page, LONGER).waitFor({ timeout: WAIT_MS });
    // 1180: between the width where a row first stands on one line and the
    // width where the page stops growing.
    for (const width of [800, 1024, 1180, 1280]) {
      await page.setViewportSize({ width, height: 800 });
      await screenshot(page, `long-name-${width}`, { fullPage: false });
      const parts = await assertRowsFit(page, `${width} px`);
      assert.ok(parts.some(([key]) => key === LONG), 'the long row is measured');
    }
  });

  test('on a phone, the copy button and the command menu share a line in every row', async () => {
    const { page } = t;
    await load(page);
    for (const width of [360, 390]) {
      await page.setViewportSize({ width, height: 800 });
      await screenshot(page, `long-name-${width}`);
      const parts = await assertRowsFit(page, `${width} px`);
      const tops = new Map();
      for (const [key, part, , top] of parts) {
        if (/\bcopy\b|^button small$/.test(part)) tops.set(key, [...(tops.get(key) ?? []), top]);
      }
      assert.equal(tops.size, await page.locator('#boards > li').count());
      for (const [key, [copyTop, menuTop]] of tops) {
        assert.ok(Math.abs(copyTop - menuTop) < 2, `${width} px: ${key}: the buttons at ${copyTop} and ${menuTop}`);
      }
    }
  });
});

describe('port names that look like markup', () => {
  const NAMES = ['cu.<img src=x onerror=alert(1)>', 'tty.&lt;b&gt;', 'cu."quoted" & \'single\''];
  const t = useService(NAMES);

  test('are shown as the characters they are and run nothing, nicknames too', async () => {
    const { page, service } = t;
    await load(page);
    const names = await page.$$eval('#boards .device-name', (nodes) => nodes.map((n) => n.textContent).sort());
    assert.deepEqual(names, ['"quoted" & \'single\'', '&lt;b&gt;', '<img src=x onerror=alert(1)>']);
    const ports = await page.$$eval('#boards .device-open .port', (nodes) => nodes.map((n) => n.textContent).sort());
    assert.deepEqual(ports, NAMES.map((n) => `/dev/${n}`).sort());

    service.addNode('cu.<svg onload=alert(2)>');
    await page.locator('#arrival .arrival-item').waitFor({ timeout: ONE_POLL_MS });
    const first = page.locator('#boards > li').first();
    await first.locator('.rename').click();
    await page.keyboard.type('<img src=y onerror=alert(3)>');
    await page.keyboard.press('Enter');
    await first.locator('.command-menu summary').click();
    await first.locator('.command-line[data-terminal="screen"]').click();
    assert.equal(await page.locator('main img, main b, main svg').count(), 0, 'no element made from a name');
    assert.match(await page.evaluate(() => window.__copied.at(-1)), /^screen '\/dev\/cu\./, 'the path is quoted');

    await waitForScans(page, 2);
    assert.deepEqual(t.dialogs, []);
  });

  test('a long name without break points still fits a narrow window', async () => {
    const { page, service } = t;
    service.addNode(`cu.usbserial-${'A0'.repeat(40)}`);
    await page.setViewportSize({ width: 320, height: 700 });
    await load(page);
    await row(page, `usbserial-${'A0'.repeat(40)}`).waitFor({ timeout: WAIT_MS });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth
      - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `no sideways scrolling (overflow ${overflow}px)`);
  });
});

describe('replies the fixture service does not give', () => {
  const t = useService(['cu.usbserial-1420']);

  test('a failed scan shows its error text instead of a list, and the list returns after', async () => {
    const { page } = t;
    await page.route('**/api/scan', (route) => route.fulfill({
      contentType: 'application/json',
      body: '{"success":false,"error":"扫描设备失败: open /dev: permission denied","time_ms":1}\n',
    }));
    await page.goto(BASE_URL);
    const error = page.locator('#ports-error');
    await error.waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.equal(await error.textContent(), '扫描设备失败: open /dev: permission denied');
    assert.ok(await page.locator('#boards').isHidden());
    assert.ok(await page.locator('#boards-empty').isHidden(), 'no "nothing found" next to the error');

    await page.unroute('**/api/scan');
    await row(page, 'usbserial-1420').waitFor({ timeout: WAIT_MS });
    assert.ok(await error.isHidden());
  });

  test('records that do carry USB details show them', async () => {
    const { page } = t;
    const port = (name, extra) => ({ port_name: name, description: 'FT232R USB UART', vid: 0x0403,
      pid: 0x6001, serial_number: 'A50285BI', is_usb: true, ...extra });
    await page.route('**/api/scan', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ success: true, time_ms: 1, data: { usb_devices: [], serial_ports: [
        port('/dev/cu.usbserial-A50285BI', { manufacturer: 'FTDI' }),
        port('/dev/tty.usbserial-A50285BI', { manufacturer: 'FTDI' }),
        { port_name: '/dev/cu.serial1', description: 'serial1', vid: 0, pid: 0, serial_number: '', is_usb: false },
      ] } }),
    }));
    await page.goto(BASE_URL);
    const ftdi = row(page, 'usbserial-A50285BI');
    await ftdi.waitFor({ timeout: WAIT_MS });
    assert.deepEqual(await ftdi.locator('.details > div').allTextContents(),
      ['VID:PID0403:6001', '序列号A50285BI', '制造商FTDI', '描述FT232R USB UART']);
    assert.equal(await ftdi.locator('.hint-chip').textContent(), '推测：FTDI');
    assert.ok(await row(page, 'serial1').locator('.details').isHidden(), 'nothing for a record without details');
  });

  test('a broken localStorage never breaks the page', async () => {
    const { page } = t;
    await page.addInitScript(() => {
      Storage.prototype.setItem = () => {
        throw new DOMException('full', 'QuotaExceededError');
      };
      Storage.prototype.getItem = () => '{not json';
    });
    await load(page);
    await row(page, 'usbserial-1420').locator('.rename').click();
    await page.keyboard.type('测试板');
    await page.keyboard.press('Enter');
    assert.equal(await row(page, 'usbserial-1420').locator('.device-name').textContent(), '测试板');
    assert.match(await page.locator('#store-note').textContent(), /浏览器存储不可用，设备名称只在本页打开期间有效/);
    await waitForScans(page, 1);
    assert.equal(await row(page, 'usbserial-1420').locator('.device-name').textContent(), '测试板');
  });
});

describe('screenshots', () => {
  describe('one board held by two programs', () => {
    const t = useService(MAC_DEV);
    test('at 390 and 1280, light and dark', async () => {
      const { page, service } = t;
      await service.hold('cu.usbserial-1420', 'screen');
      await load(page);
      await row(page, 'usbserial-1420').locator('.holder').waitFor({ timeout: WAIT_MS });
      await service.hold('tty.usbserial-1420', 'minicom');
      await row(page, 'usbserial-1420').locator('.holders-warning').waitFor({ timeout: WAIT_MS });
      for (const size of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
        for (const scheme of ['light', 'dark']) {
          await page.setViewportSize(size);
          await page.emulateMedia({ colorScheme: scheme });
          await screenshot(page, `held-by-two-${size.width}-${scheme}`, { fullPage: false });
        }
      }
    });
  });

  const sets = [['0', NOT_SERIAL], ['4', MAC_DEV], ['30', MANY_DEV]];
  for (const [count, entries] of sets) {
    describe(`${count} devices`, () => {
      const t = useService(entries);
      test('at 390 and 1280, light and dark, after a board arrives', async () => {
        const { page, service } = t;
        if (count !== '0') {
          await load(page);
          plug(service, 'usbmodem1201');
          await page.locator('#arrival .arrival-item').waitFor({ timeout: ONE_POLL_MS });
        }
        for (const size of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
          for (const scheme of ['light', 'dark']) {
            await page.setViewportSize(size);
            await page.emulateMedia({ colorScheme: scheme });
            if (count === '0') await load(page);
            await page.evaluate(() => window.scrollTo(0, 0));
            await screenshot(page, `${count}-devices-${size.width}-${scheme}`, { fullPage: false });
            if (scheme === 'light') await screenshot(page, `${count}-devices-${size.width}-full`);
          }
        }
      });
    });
  }
});
