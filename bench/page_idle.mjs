#!/usr/bin/env node
// A page left open while nothing changes: the requests it sends, and how often
// the service's event loop wakes, over SECONDS (60). Runs the built service in
// the browser suite's fenced-in way, like plug_to_row.mjs, with strace on PATH:
//
//   VARNEL_BINARY=$PWD/build/varnel unshare -n sh -c 'ip link set lo up &&
//     cd tests/browser && node --import ./web_modules.mjs ../../bench/page_idle.mjs [SECONDS]'
//
// A wake-up is an epoll_wait that may block (a timeout other than 0) and
// returns; the calls with a zero timeout that follow one are the same wake-up
// draining its work. Goal: no request, a few wake-ups a minute.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { closeBrowser, openBrowser } from '../tests/browser/browser.mjs';
import { BASE_URL, Service } from '../tests/browser/service.mjs';

const SECONDS = Number(process.argv[2] ?? 60);

const service = await new Service({
  devEntries: ['cu.usbserial-1420', 'tty.usbserial-1420', 'cu.usbmodem14101'],
}).start();
const browser = await openBrowser();
const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-idle-')), 'strace.log');
try {
  const page = await browser.newPage();
  await page.goto(BASE_URL);
  await page.locator('#boards > li').first().waitFor();
  // Whatever the first load asks for has been asked by now.
  await page.waitForTimeout(2000);
  const requests = [];
  page.on('request', (request) => requests.push(new URL(request.url()).pathname));

  const strace = spawn('strace', ['-f', '-e', 'trace=epoll_wait,epoll_pwait', '-o', log,
    '-p', String(service.proc.pid)], { stdio: 'ignore' });
  await new Promise((resolve) => setTimeout(resolve, SECONDS * 1000));
  strace.kill('SIGINT');
  await new Promise((resolve) => strace.once('exit', resolve));

  // "epoll_wait(4, [...], 128, -1) = 1": the timeout is the last argument.
  const wakeUps = fs.readFileSync(log, 'utf8').split('\n')
    .filter((line) => /epoll_p?wait(\(| resumed>).*, (-?\d+)\) = [1-9]/.test(line))
    .filter((line) => !/, 0\) = /.test(line)).length;
  console.log(`idle ${SECONDS} s with the page open: ${requests.length} requests`
    + `${requests.length ? ` (${requests.join(', ')})` : ''}, ${wakeUps} wake-ups of the service's loop`
    + ` (${(wakeUps * 60 / SECONDS).toFixed(1)} a minute)`);
} finally {
  await closeBrowser(browser);
  await service.dispose();
  fs.rmSync(path.dirname(log), { recursive: true, force: true });
}
