// The hardware behind each port, as the page shows it from the service's
// node facts: a desk of Linux boards in a fixture /sys (the real binary reads
// it as it reads a machine's), and a Mac's nodes with the facts its registry
// gives, which this machine cannot make and the test adds to the service's
// own reply.

import assert from 'node:assert/strict';
import { after, afterEach, before, beforeEach, describe, test } from 'node:test';

import { closeBrowser, openBrowser, screenshot, watchClipboard } from './browser.mjs';
import { LINUX_MORE, MAC_DEV, pair } from './desks.mjs';
import { BASE_URL, Service } from './service.mjs';

const WAIT_MS = 8000;

let browser;
before(async () => {
  browser = await openBrowser();
});
after(async () => {
  await closeBrowser(browser);
});

/** A polling page on a fresh service with `options` (see Service); `edit(data)` changes its node facts. */
function useService(options, edit = null) {
  const t = {};
  beforeEach(async () => {
    t.service = await new Service(options).start();
    t.page = await browser.newPage();
    await t.page.route('**/api/events', (route) => route.abort());
    if (edit) {
      await t.page.route('**/api/nodes', async (route) => {
        const reply = await route.fetch();
        const body = await reply.json();
        edit(body.data);
        await route.fulfill({ response: reply, body: JSON.stringify(body) });
      });
    }
    t.pageErrors = [];
    t.page.on('pageerror', (err) => t.pageErrors.push(err.message));
    await watchClipboard(t.page);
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
  await page.locator('#boards > li .device-identity:not([hidden])').first().waitFor({ timeout: WAIT_MS });
}

function row(page, key) {
  return page.locator(`#boards > li[data-key="${key}"]`);
}

/** Each row: its key, node, twin, what it says of its hardware, its guess badges and details. */
function rows(page) {
  return page.$$eval('#boards > li', (items) => items.map((li) => {
    const visible = (selector) => {
      const node = li.querySelector(selector);
      return node && !node.hidden ? node.textContent : null;
    };
    return {
      key: li.dataset.key,
      open: li.querySelector('.device-open .port').textContent,
      twin: visible('.twin'),
      identity: visible('.device-identity'),
      hint: visible('.hint-chip'),
      trust: visible('.trust-chip'),
      siblings: visible('.siblings'),
      details: [...li.querySelectorAll('.details:not([hidden]) > div')].map((d) => d.textContent),
    };
  }));
}

async function shots(page, name) {
  for (const size of [{ width: 390, height: 844 }, { width: 1280, height: 800 }]) {
    for (const scheme of ['light', 'dark']) {
      await page.setViewportSize(size);
      await page.emulateMedia({ colorScheme: scheme });
      await page.evaluate(() => window.scrollTo(0, 0));
      await screenshot(page, `${name}-${size.width}-${scheme}`, { fullPage: false });
      if (scheme === 'light') await screenshot(page, `${name}-${size.width}-full`);
    }
  }
}

describe('a desk of Linux boards', () => {
  const t = useService({ sysLines: LINUX_MORE });

  test('each port is a row of its own named by its device: product, maker, VID:PID, serial, stable path', async () => {
    const { page } = t;
    await load(page);
    const byKey = new Map((await rows(page)).map((r) => [r.key, r]));
    assert.deepEqual([...byKey.keys()], ['rfcomm0', 'ttyACM0', 'ttyACM1', 'ttyACM2', 'ttyS0', 'ttyS4', 'ttyUSB0',
      'ttyUSB1', 'ttyUSB3', 'ttyUSB4', 'ttyUSB5']);
    for (const r of byKey.values()) {
      assert.equal(r.open, `/dev/${r.key}`, r.key);
      assert.equal(r.twin, null, `${r.key}: one node, no twin`);
    }
    assert.deepEqual(byKey.get('ttyUSB0').details, [
      '识别为FTDI FT232R 转串口芯片，开发板型号未知',
      '制造商FTDI',
      'VID:PID0403:6001',
      '序列号A50285BI',
      '固定路径/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0复制',
    ]);
    const cases = [
      ['ttyUSB3', '产品：CP2102 USB to UART Bridge Controller'],
      ['ttyUSB4', '产品：USB Serial'],
      ['ttyACM0', '产品：Board in FS mode'],
      ['ttyACM2', '产品：STM32 STLink'],
      ['rfcomm0', '蓝牙串口，不是 USB 开发板'],
      ['ttyS0', null],
    ];
    for (const [key, identity] of cases) assert.equal(byKey.get(key).identity, identity, key);
    assert.match(byKey.get('ttyUSB4').details[0], /^识别为WCH CH340 转串口芯片，开发板型号未知$/);
    assert.match(byKey.get('ttyACM2').details[0], /^识别为ST-LINK\/V2\.1 \(Nucleo, Discovery\)，调试器的虚拟串口$/);
    // The FT2232H's two channels: one board, one row.
    assert.equal(byKey.get('ttyUSB1').siblings, '同一个 USB 设备的其他串口：/dev/ttyUSB2复制');

    await row(page, 'ttyUSB0').getByRole('button', {
      name: '复制 /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0' }).click();
    assert.equal(await page.evaluate(() => window.__copied.at(-1)),
      '/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0');
    // The configuration line names the stable path, not the kernel's order.
    const menu = row(page, 'ttyUSB0').locator('.command-menu');
    await menu.locator('summary').click();
    assert.equal(await menu.locator('.config-line code').textContent(),
      'upload_port = /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0');
    assert.ok(await menu.locator('.menu-hint').isHidden(), 'no word of a glob');
    await menu.locator('summary').click();
  });

  test('boards of one model are told apart by serial number', async () => {
    const { page } = t;
    await load(page);
    assert.equal(await row(page, 'ttyUSB0').locator('.device-identity').textContent(),
      '产品：FT232R USB UART · 序列号 A50285BI');
    assert.equal(await row(page, 'ttyUSB5').locator('.device-identity').textContent(),
      '产品：FT232R USB UART · 序列号 A9K2QX7M');
  });

  test('no guess where the device is known, nor where the name says nothing', async () => {
    const { page } = t;
    await load(page);
    for (const r of await rows(page)) assert.deepEqual([r.key, r.hint, r.trust], [r.key, null, null]);
  });

  test('the USB devices without a port, each with what to do on Linux', async () => {
    const { page } = t;
    await load(page);
    // The bridge without a driver is held back two seconds by the service; the next facts have it.
    const items = page.locator('#portless > li');
    await items.nth(1).waitFor({ timeout: WAIT_MS });
    const said = (reason) => page.locator(`#portless > li.is-${reason}`).evaluate((li) => ({
      title: li.querySelector('.portless-title').textContent, text: li.querySelector('.portless-text').textContent,
      details: [...li.querySelectorAll('.details > div')].map((d) => d.textContent) }));
    const [boot, bridge] = [await said('bootloader'), await said('no_driver')];
    assert.equal(boot.title, 'Raspberry Pi RP2040 in BOOTSEL：处于引导程序模式，不会有串口');
    assert.match(boot.text, /显示为一个磁盘/);
    assert.deepEqual(boot.details, ['制造商Raspberry Pi', '产品RP2 Boot', 'VID:PID2e8a:0003', '序列号E0C9125B0D9B']);
    assert.equal(bridge.title, '已接入 Silicon Labs CP210x，但没有串口：驱动缺失或尚未允许');
    assert.match(bridge.text, /内核模块.*modprobe/);
    assert.doesNotMatch(bridge.text, /系统设置/);
    await shots(page, 'linux-desk');
  });
});

describe('a Linux desk with a guessed port beside the known ones', () => {
  const t = useService({ devEntries: pair('usbserial-1420'), sysLines: [] });

  test('guess badges only where nothing is known of the device', async () => {
    const { page } = t;
    await load(page);
    const byKey = new Map((await rows(page)).map((r) => [r.key, r]));
    assert.deepEqual(byKey.get('usbserial-1420'), { key: 'usbserial-1420', open: '/dev/cu.usbserial-1420',
      twin: '另有 /dev/tty.usbserial-1420', identity: null, hint: '推测：USB 转串口', trust: '推测：随插口变化',
      siblings: null, details: [] });
    for (const [key, r] of byKey) {
      if (key !== 'usbserial-1420') assert.deepEqual([key, r.hint, r.trust], [key, null, null]);
    }
  });
});

// What a Mac's registry says of the desk of page.test.mjs, added to the
// service's own facts: a CP2102 under SLAB_USBtoUART, a CH340 claimed by
// WCH's driver and Apple's (one interface, two nodes), a native-USB ESP32-S3,
// and two FT232Rs of one model; the built-in ports as they are.
const FT232R = (serial, location) => ({ vid: 0x0403, pid: 0x6001, serial, manufacturer: 'FTDI',
  product: 'FT232R USB UART', interface: 0, location, driver: 'AppleUSBFTDI' });
const MAC_FACTS = {
  SLAB_USBtoUART: [{ vid: 0x10c4, pid: 0xea60, serial: '0001', manufacturer: 'Silicon Labs',
    product: 'CP2102 USB to UART Bridge Controller', interface: 0, location: '0x01100000', driver: 'SiLabsUSBDriver' },
  { name: 'Silicon Labs CP210x', kind: 'chip', mode: 'serial' }],
  'usbserial-1420': [{ vid: 0x1a86, pid: 0x7523, serial: null, manufacturer: null, product: 'USB Serial',
    interface: 0, location: '0x01400000', driver: 'AppleUSBCHCOM' }, { name: 'WCH CH340', kind: 'chip', mode: 'serial' }],
  wchusbserial1420: [{ vid: 0x1a86, pid: 0x7523, serial: null, manufacturer: null, product: 'USB Serial',
    interface: 0, location: '0x01400000', driver: 'CH34xVCPDriver' }, { name: 'WCH CH340', kind: 'chip', mode: 'serial' }],
  usbmodem1101: [{ vid: 0x303a, pid: 0x1001, serial: 'F4:12:FA:4F:9D:10', manufacturer: 'Espressif',
    product: 'USB JTAG/serial debug unit', interface: 0, location: '0x01700000', driver: 'AppleUSBACMData' },
  { name: 'Espressif USB-Serial-JTAG (ESP32-S3, -C3, -C6, -H2)', kind: 'board', mode: 'serial' }],
  'usbserial-A50285BI': [FT232R('A50285BI', '0x01200000'), { name: 'FTDI FT232R', kind: 'chip', mode: 'serial' }],
  'usbserial-A9K2QX7M': [FT232R('A9K2QX7M', '0x01300000'), { name: 'FTDI FT232R', kind: 'chip', mode: 'serial' }],
};
const MAC_KEYS = ['SLAB_USBtoUART', 'usbmodem1101', 'usbserial-1420', 'wchusbserial1420', 'usbserial-A50285BI',
  'usbserial-A9K2QX7M'];

function addMacFacts(data) {
  for (const node of data.nodes) {
    const key = node.path.replace(/^\/dev\/(cu|tty)\./, '');
    const said = MAC_FACTS[key];
    if (!said) continue;
    [node.usb, node.identity] = said;
    node.board = `usb:${said[0].location}`;
  }
  data.usb_without_port = [{ vid: 0x2e8a, pid: 0x0003, serial: 'E0C9125B0D9B', manufacturer: 'Raspberry Pi',
    product: 'RP2 Boot', location: '0x01500000', reason: 'bootloader',
    identity: { name: 'Raspberry Pi RP2040 in BOOTSEL', kind: 'board', mode: 'bootloader_without_port' } },
  { vid: 0x10c4, pid: 0xea60, serial: '8a1c2f0e', manufacturer: 'Silicon Labs',
    product: 'CP2102N USB to UART Bridge Controller', location: '0x01600000', reason: 'no_driver',
    identity: { name: 'Silicon Labs CP210x', kind: 'chip', mode: 'serial' } }];
}

describe('a Mac whose registry names the hardware', () => {
  const t = useService({ devEntries: [...MAC_DEV.filter((e) => !/SLAB|usbmodem|usbserial|wchusbserial/.test(e)),
    ...MAC_KEYS.flatMap(pair)] }, addMacFacts);

  test('rows keep their cu. node and twin, name the hardware, and join what the registry joins', async () => {
    const { page, service } = t;
    await service.hold('cu.usbserial-A50285BI', 'screen');
    await load(page);
    const byKey = new Map((await rows(page)).map((r) => [r.key, r]));
    assert.deepEqual([...byKey.keys()], ['SLAB_USBtoUART', 'usbmodem1101', 'usbserial-1420', 'usbserial-A50285BI',
      'usbserial-A9K2QX7M']);
    const slab = byKey.get('SLAB_USBtoUART');
    assert.deepEqual([slab.open, slab.twin, slab.identity, slab.hint, slab.trust], ['/dev/cu.SLAB_USBtoUART',
      '另有 /dev/tty.SLAB_USBtoUART', '产品：CP2102 USB to UART Bridge Controller', null, null]);
    assert.match(byKey.get('usbserial-1420').siblings,
      /^同一个转接器被两个驱动认领，通常只有一个能用；另一个节点：\/dev\/cu\.wchusbserial1420/);
    assert.equal(byKey.get('usbserial-A50285BI').identity, '产品：FT232R USB UART · 序列号 A50285BI');
    assert.equal(byKey.get('usbserial-A9K2QX7M').identity, '产品：FT232R USB UART · 序列号 A9K2QX7M');
    // What the name promises, as the service says, is no guess where the device is known.
    assert.equal(byKey.get('usbserial-A50285BI').trust, '名称稳定');
    assert.equal(byKey.get('usbserial-1420').trust, '随插口变化');
    assert.equal(await page.locator('#builtins > li').count(), 2, 'the built-in ports stay apart');

    const portless = page.locator('#portless > li');
    assert.equal(await portless.count(), 2);
    assert.match(await portless.nth(1).textContent(), /已接入 Silicon Labs CP210x，但没有串口：驱动缺失或尚未允许.*系统设置 › 隐私与安全性/);
    // docs/page.png is this picture: the top of the page at 1280 px, one board held.
    await row(page, 'usbserial-A50285BI').locator('.holder').waitFor({ timeout: WAIT_MS });
    await page.setViewportSize({ width: 1280, height: 560 });
    await screenshot(page, 'readme', { fullPage: false });
    await shots(page, 'mac-known');
  });
});
