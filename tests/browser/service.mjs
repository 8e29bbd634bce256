// Starts the built service the way a user would, but fenced in: a private
// mount namespace per run (the test process itself is already in a private
// network namespace, see run.sh), a fixture directory bind-mounted over /dev
// (and, for a desk of Linux boards, a sysfs fixture over /sys), a fixture
// working directory whose web/ is the project's own web/, and a fake `open`
// first on PATH so no real browser is launched.

import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const PORT = 19527;
export const BASE_URL = `http://127.0.0.1:${PORT}/`;
const HERE = path.dirname(fileURLToPath(import.meta.url));
const WEB_DIR = path.resolve(HERE, '../../web');
// The desk of Linux boards the black-box tests see, in the format its first
// lines describe, and the builder they share.
export const BOARDS_TREE = path.resolve(HERE, '../fixtures/sysfs/boards.tree');
const SYSFS_BUILDER = path.resolve(HERE, '../blackbox/sysfs_fixture.py');

export class Service {
  /**
   * `devEntries`: fixture nodes (see addNode). `sysLines`: given, the desk of
   * boards.tree with these lines of its format after it is built as the
   * service's /sys, its dev/ entries into the fixture /dev.
   */
  constructor({ devEntries = [], sysLines = null } = {}) {
    this.binary = process.env.VARNEL_BINARY;
    if (!this.binary) throw new Error('VARNEL_BINARY is not set');
    this.tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'varnel-web-'));
    this.dev = path.join(this.tmp, 'dev');
    this.work = path.join(this.tmp, 'work');
    this.bin = path.join(this.tmp, 'bin');
    for (const dir of [this.dev, this.work, this.bin]) fs.mkdirSync(dir);
    // The service and its children need a working /dev/null.
    fs.writeFileSync(path.join(this.dev, 'null'), '');
    for (const name of devEntries) this.addNode(name);
    this.sys = null;
    if (sysLines !== null) {
      const tree = path.join(this.tmp, 'desk.tree');
      fs.writeFileSync(tree, `${fs.readFileSync(BOARDS_TREE, 'utf8')}\n${sysLines.join('\n')}\n`);
      execFileSync('python3', [SYSFS_BUILDER, tree, this.tmp]);
      this.sys = path.join(this.tmp, 'sys');
    }
    fs.mkdirSync(path.join(this.work, 'web'));
    fs.writeFileSync(path.join(this.bin, 'open'), '#!/bin/sh\nexit 0\n', { mode: 0o755 });
    this.proc = null;
    this.stderr = '';
    this.holders = new Set();
  }

  /**
   * Creates a fixture node (a trailing "/" makes a directory); the running
   * service sees it on its next scan.
   */
  addNode(name) {
    if (name.endsWith('/')) fs.mkdirSync(path.join(this.dev, name.slice(0, -1)));
    else fs.writeFileSync(path.join(this.dev, name), '');
  }

  removeNode(name) {
    fs.rmSync(path.join(this.dev, name), { recursive: true });
  }

  /**
   * Starts a process named `command` that holds the fixture node `name` open
   * until released, as a serial monitor holds a port. The name is that of a
   * link to sleep(1): the kernel names a process after the file it runs.
   * Resolves to { pid, release() } once the node is open.
   */
  async hold(name, command) {
    const link = path.join(this.bin, command);
    if (!fs.existsSync(link)) fs.symlinkSync(SLEEP, link);
    const node = path.join(this.dev, name);
    const proc = spawn('sh', ['-c', 'exec 3<"$1" && exec "$2" 600', 'sh', node, link], { stdio: 'ignore' });
    this.holders.add(proc);
    const exited = new Promise((resolve) => proc.once('exit', resolve));
    // Open once sh has become the named program with the node on fd 3.
    const deadline = Date.now() + 5000;
    while (!isHolding(proc.pid, command, node)) {
      if (proc.exitCode !== null || Date.now() > deadline) throw new Error(`${command} did not hold ${name}`);
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    return {
      pid: proc.pid,
      release: async () => {
        if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
        await exited;
        this.holders.delete(proc);
      },
    };
  }

  async start() {
    // The project's web/ is bind-mounted, not copied, so the page under test
    // is exactly the committed one.
    const script = 'mount --bind /dev/null "$1/null" && mount --rbind "$1" /dev && '
      + '{ [ -z "$6" ] || mount --rbind "$6" /sys; } && '
      + 'mount --bind "$5" "$2/web" && cd "$2" && export PATH="$3" && exec "$4"';
    const pathEnv = `${this.bin}:${process.env.PATH || ''}`;
    this.proc = spawn('unshare', ['-m', '--', 'sh', '-c', script, 'sh', this.dev, this.work, pathEnv,
      path.resolve(this.binary), WEB_DIR, this.sys ?? ''], { stdio: ['ignore', 'ignore', 'pipe'] });
    this.stderr = '';
    this.proc.stderr.on('data', (chunk) => { this.stderr += chunk; });
    this.exited = new Promise((resolve) => this.proc.once('exit', resolve));
    await waitForPort(this.proc);
    return this;
  }

  /** Freezes the service (SIGSTOP): it still accepts connections but answers nothing. */
  pause() {
    process.kill(this.proc.pid, 'SIGSTOP');
    this.paused = true;
  }

  resume() {
    process.kill(this.proc.pid, 'SIGCONT');
    this.paused = false;
  }

  async stop() {
    if (!this.proc) return;
    if (this.proc.exitCode === null && this.proc.signalCode === null) {
      if (this.paused) this.resume();
      this.proc.kill('SIGTERM');
      const timer = setTimeout(() => this.proc.kill('SIGKILL'), 10000);
      await this.exited;
      clearTimeout(timer);
    }
    this.proc = null;
  }

  async dispose() {
    for (const proc of this.holders) proc.kill('SIGKILL');
    this.holders.clear();
    await this.stop();
    fs.rmSync(this.tmp, { recursive: true, force: true });
  }
}

const SLEEP = fs.existsSync('/usr/bin/sleep') ? '/usr/bin/sleep' : '/bin/sleep';

function isHolding(pid, command, node) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === command
      && fs.readlinkSync(`/proc/${pid}/fd/3`) === node;
  } catch {
    return false;
  }
}

async function waitForPort(proc, timeoutMs = 10000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (proc.exitCode !== null || proc.signalCode !== null) {
      throw new Error(`service exited before listening (${proc.exitCode ?? proc.signalCode})`);
    }
    if (await canConnect()) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  throw new Error(`service did not listen on ${PORT}`);
}

function canConnect() {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port: PORT });
    socket.setTimeout(200);
    socket.once('connect', () => { socket.destroy(); resolve(true); });
    socket.once('error', () => resolve(false));
    socket.once('timeout', () => { socket.destroy(); resolve(false); });
  });
}
