// The web interface in Chromium against the built service, one service per
// test with its own fixture /dev.

import assert from 'node:assert/strict';
import { after, before, beforeEach, afterEach, describe, test } from 'node:test';

import { closeBrowser, openBrowser, screenshot, watchApi } from './browser.mjs';
import { BASE_URL, Service } from './service.mjs';

// What a Mac with one USB serial adapter plugged in shows, plus entries that
// the service must not list.
const MAC_DEV = [
  'cu.Bluetooth-Incoming-Port', 'tty.Bluetooth-Incoming-Port',
  'cu.debug-console', 'tty.debug-console',
  'cu.usbserial-1420', 'tty.usbserial-1420',
  'cu.wlan-debug', 'tty.wlan-debug',
  'console', 'ttys000', 'cu.some-directory/',
];

const WAIT_MS = 8000;

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await closeBrowser(browser);
});

/** A page on a fresh service; `t.dialogs` collects every dialog that opens. */
function useService(devEntries) {
  const t = {};
  beforeEach(async () => {
    t.service = await new Service({ devEntries }).start();
    t.page = await browser.newPage();
    t.dialogs = [];
    t.page.on('dialog', (dialog) => {
      t.dialogs.push(dialog.message());
      dialog.dismiss();
    });
    t.pageErrors = [];
    t.page.on('pageerror', (err) => t.pageErrors.push(err.message));
    await watchApi(t.page);
  });
  afterEach(async () => {
    const maxPending = await t.page.evaluate(() => window.__apiLog?.maxPending ?? 0);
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

/** The rendered devices of one list: key, node paths and the card's text. */
function devicesIn(page, listId) {
  return page.$$eval(`#${listId} > li`, (items) => items.map((li) => ({
    key: li.querySelector('.device-name').textContent,
    nodes: [...li.querySelectorAll('.port')].map((n) => n.textContent),
    text: li.textContent,
    reason: li.querySelector('.reason')?.textContent ?? null,
  })));
}

function card(page, key) {
  return page.locator(`#boards > li[data-key="${key}"]`);
}

async function scansSoFar(page) {
  return page.evaluate(() => window.__apiLog.paths.filter((p) => p === '/api/scan').length);
}

describe('a Mac with one USB serial adapter', () => {
  const t = useService(MAC_DEV);

  test('shows the service version, the adapter as one device with both nodes, built-ins apart', async () => {
    const { page } = t;
    await load(page);
    assert.equal(await page.locator('#health-text').textContent(), '服务运行中 · 版本 0.2.0');
    assert.ok(await page.locator('#offline').isHidden());

    const boards = await devicesIn(page, 'boards');
    assert.deepEqual(boards.map((d) => [d.key, d.nodes]),
      [['usbserial-1420', ['/dev/cu.usbserial-1420', '/dev/tty.usbserial-1420']]]);
    assert.match(boards[0].text, /VID:PID0000:0000/);
    assert.deepEqual(await card(page, 'usbserial-1420').locator('.badge').allTextContents(), ['USB']);

    const builtins = await devicesIn(page, 'builtins');
    assert.deepEqual(builtins.map((d) => [d.key, d.nodes.length]),
      [['Bluetooth-Incoming-Port', 2], ['debug-console', 2], ['wlan-debug', 2]]);
    for (const d of builtins) assert.match(d.reason, /不是开发板/, d.key);

    const boardsFirst = await page.evaluate(() => Boolean(document.getElementById('boards')
      .compareDocumentPosition(document.getElementById('builtins')) & Node.DOCUMENT_POSITION_FOLLOWING));
    assert.ok(boardsFirst, 'boards come before the built-in ports');

    // The probe list is the service's own quick-detect answer, entry by entry.
    const quick = await (await fetch(`${BASE_URL}api/quick-detect`)).json();
    assert.equal(quick.data.total, 8);
    await page.locator('#probe-summary:not(:empty)').waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#probe-summary').textContent(), '共 8 个');
    const probePorts = await page.$$eval('#probe .port', (nodes) => nodes.map((n) => n.textContent));
    assert.deepEqual(probePorts, quick.data.devices.map((d) => d.port_name));

    await screenshot(page, 'light-wide');
  });

  test('stays readable in dark mode and on a narrow window', async () => {
    const { page } = t;
    await page.emulateMedia({ colorScheme: 'dark' });
    await load(page);
    const colors = await page.evaluate(() => {
      const style = getComputedStyle(document.body);
      return { bg: style.backgroundColor, fg: style.color };
    });
    assert.notEqual(colors.bg, 'rgb(244, 245, 247)', 'dark background in dark mode');
    await screenshot(page, 'dark-wide');

    await page.setViewportSize({ width: 360, height: 780 });
    await page.emulateMedia({ colorScheme: 'light' });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth
      - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `no sideways scrolling on a narrow window (overflow ${overflow}px)`);
    await screenshot(page, 'light-narrow');
    await page.emulateMedia({ colorScheme: 'dark' });
    await screenshot(page, 'dark-narrow');
  });

  test('follows hot-plug: marks a device that appears and drops one that goes', async () => {
    const { page, service } = t;
    await load(page);
    assert.equal(await page.locator('#boards .badge.new').count(), 0, 'nothing is new on first load');

    service.addNode('cu.usbmodem-101');
    service.addNode('tty.usbmodem-101');
    const arrived = card(page, 'usbmodem-101');
    await arrived.waitFor({ timeout: WAIT_MS });
    assert.equal(await arrived.locator('.badge.new').textContent(), '新接入');
    assert.deepEqual(await arrived.locator('.port').allTextContents(),
      ['/dev/cu.usbmodem-101', '/dev/tty.usbmodem-101']);
    assert.match(await page.locator('#changes').textContent(), /新接入：usbmodem-101/);
    // The probe list follows too: the service now counts ten nodes.
    await page.waitForFunction(() => document.getElementById('probe-summary').textContent === '共 10 个',
      null, { timeout: WAIT_MS });
    await screenshot(page, 'hot-plug');

    service.removeNode('cu.usbserial-1420');
    service.removeNode('tty.usbserial-1420');
    await card(page, 'usbserial-1420').waitFor({ state: 'detached', timeout: WAIT_MS });
    assert.match(await page.locator('#changes').textContent(), /已移除：usbserial-1420/);
    assert.equal(await card(page, 'usbmodem-101').count(), 1);
  });

  test('stops polling while hidden and resumes when visible again', async () => {
    const { page } = t;
    await load(page);
    const setVisibility = (value) => page.evaluate((v) => {
      Object.defineProperty(document, 'visibilityState', { value: v, configurable: true });
      document.dispatchEvent(new Event('visibilitychange'));
    }, value);

    await setVisibility('hidden');
    // Let a poll that was already running finish, then watch several periods.
    await page.waitForTimeout(500);
    const hiddenAt = await scansSoFar(page);
    await page.waitForTimeout(5000);
    assert.equal(await scansSoFar(page), hiddenAt, 'no scans while hidden');

    await setVisibility('visible');
    await page.waitForFunction((n) => window.__apiLog.paths.filter((p) => p === '/api/scan').length > n,
      hiddenAt, { timeout: WAIT_MS });
  });

  test('says plainly when the service is gone and recovers when it is back', async () => {
    const { page, service } = t;
    await load(page);

    await service.stop();
    await page.locator('#offline').waitFor({ state: 'visible', timeout: WAIT_MS });
    assert.match(await page.locator('#offline').textContent(), /无法连接到 Varnel 服务/);
    assert.equal(await page.locator('#health-text').textContent(), '无法连接服务');
    // The last list stays, so the user still sees what was there.
    assert.equal(await card(page, 'usbserial-1420').count(), 1);
    assert.ok(await page.locator('.stale-note').isVisible(), 'the list is marked as the last known');
    await screenshot(page, 'offline');

    service.addNode('cu.usbmodem-7');
    await service.start();
    await page.locator('#offline').waitFor({ state: 'hidden', timeout: WAIT_MS });
    await page.locator('#health[data-state="ok"]').waitFor({ timeout: WAIT_MS });
    assert.equal(await page.locator('#health-text').textContent(), '服务运行中 · 版本 0.2.0');
    await card(page, 'usbmodem-7').waitFor({ timeout: WAIT_MS });
    await page.waitForFunction(() => document.getElementById('probe-summary').textContent === '共 9 个',
      null, { timeout: WAIT_MS });
  });

  test('action buttons show what the service answers, from the keyboard too', async () => {
    const { page } = t;
    await load(page);
    const result = page.locator('#action-result');

    // Tab through the page: every control is a real, focusable button.
    const reached = [];
    for (let i = 0; i < 10 && reached.length < 4; i += 1) {
      await page.keyboard.press('Tab');
      const focused = await page.evaluate(() => {
        const active = document.activeElement;
        return { label: active?.textContent ?? '', outline: active ? getComputedStyle(active).outlineStyle : '' };
      });
      if (!reached.includes(focused.label)) reached.push(focused.label);
      assert.notEqual(focused.outline, 'none', `focus is visible on ${focused.label}`);
      if (focused.label === '探测历史') await screenshot(page, 'keyboard-focus');
    }
    assert.deepEqual(reached, ['立即刷新', '开始探测', '探测历史', '清除缓存']);

    const cases = [
      { button: '开始探测', text: '开始探测：探测功能开发中', kind: 'fail' },
      { button: '探测历史', text: '探测历史：暂无历史记录。', kind: 'ok' },
      { button: '清除缓存', text: '清除缓存：缓存已清除', kind: 'ok' },
    ];
    for (const c of cases) {
      await page.getByRole('button', { name: c.button }).focus();
      await page.keyboard.press('Enter');
      await page.waitForFunction((want) => document.getElementById('action-result').textContent === want,
        c.text, { timeout: WAIT_MS });
      assert.equal(await result.getAttribute('data-kind'), c.kind, c.button);
      assert.equal(await page.evaluate(() => document.activeElement.textContent), c.button,
        'focus stays on the button');
    }
    await page.getByRole('button', { name: '开始探测' }).focus();
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('action-result').dataset.kind === 'fail');
    await screenshot(page, 'action-detect');
  });
});

describe('port names that look like markup', () => {
  const NAMES = ['cu.<img src=x onerror=alert(1)>', 'tty.&lt;b&gt;', 'cu."quoted" & \'single\''];
  const t = useService(NAMES);

  test('are shown as the characters they are and run nothing', async () => {
    const { page } = t;
    await load(page);
    const keys = (await devicesIn(page, 'boards')).map((d) => d.key).sort();
    assert.deepEqual(keys, ['"quoted" & \'single\'', '&lt;b&gt;', '<img src=x onerror=alert(1)>']);
    const ports = await page.$$eval('#boards .port', (nodes) => nodes.map((n) => n.textContent).sort());
    assert.deepEqual(ports, NAMES.map((n) => `/dev/${n}`).sort());
    assert.equal(await page.locator('main img, main b').count(), 0, 'no element made from a name');

    // Give the poller a few more rounds to re-render before looking for dialogs.
    const seen = await scansSoFar(page);
    await page.waitForFunction((n) => window.__apiLog.paths.filter((p) => p === '/api/scan').length >= n + 2,
      seen, { timeout: WAIT_MS });
    assert.deepEqual(t.dialogs, []);
  });

  test('a long name without break points still fits a narrow window', async () => {
    const { page, service } = t;
    service.addNode(`cu.usbserial-${'A0'.repeat(40)}`);
    await page.setViewportSize({ width: 320, height: 700 });
    await load(page);
    await card(page, `usbserial-${'A0'.repeat(40)}`).waitFor({ timeout: WAIT_MS });
    await page.locator('#probe-summary:not(:empty)').waitFor({ timeout: WAIT_MS });
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth
      - document.documentElement.clientWidth);
    assert.ok(overflow <= 0, `no sideways scrolling (overflow ${overflow}px)`);
    await screenshot(page, 'markup-narrow');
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
    await card(page, 'usbserial-1420').waitFor({ timeout: WAIT_MS });
    assert.ok(await error.isHidden());
  });

  test('USB details: VID:PID in hex, serial number and maker when present', async () => {
    const { page } = t;
    const port = (name, extra) => ({ port_name: name, description: 'FT232R USB UART', vid: 0x0403,
      pid: 0x6001, serial_number: 'A50285BI', is_usb: true, ...extra });
    await page.route('**/api/scan', (route) => route.fulfill({
      contentType: 'application/json',
      body: JSON.stringify({ success: true, time_ms: 1, data: { usb_devices: [], serial_ports: [
        port('/dev/cu.usbserial-A50285BI', { manufacturer: 'FTDI' }),
        port('/dev/tty.usbserial-A50285BI', { manufacturer: 'FTDI' }),
        { port_name: '/dev/cu.serial1', description: 'serial1', vid: 0, pid: 0, serial_number: '',
          is_usb: false },
      ] } }),
    }));
    await page.goto(BASE_URL);
    const ftdi = card(page, 'usbserial-A50285BI');
    await ftdi.waitFor({ timeout: WAIT_MS });
    const details = await ftdi.locator('.details > div').allTextContents();
    assert.deepEqual(details, ['VID:PID0403:6001', '序列号A50285BI', '制造商FTDI']);
    assert.equal(await ftdi.locator('.badge').textContent(), 'USB');
    assert.match(await ftdi.textContent(), /FT232R USB UART/);

    const plain = card(page, 'serial1');
    assert.equal(await plain.locator('.details').count(), 0, 'no USB details for a plain serial port');
    assert.equal(await plain.locator('.badge').textContent(), '非 USB');
  });
});
