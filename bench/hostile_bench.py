"""Measures what hostile clients cost the service: resident memory under each attack, the
longest time another client waited for /api/health meanwhile, how fast a SIGTERM is acted
on under load, and resident memory once the load is over. Runs the binary as the black-box
suites do (tests/blackbox/harness.py); call it through hostile_bench.sh."""

import os
import signal
import socket
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))
import harness  # noqa: E402
from harness import Service, get  # noqa: E402

MIB = 1 << 20


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def abort(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Watch:
    """Health requests from another client, and the service's peak memory, during an attack."""

    def __init__(self, pid):
        self.pid = pid
        self.longest = 0.0
        self.peak = rss_kib(pid)
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.health), threading.Thread(target=self.memory)]

    def health(self):
        while not self.stop.is_set():
            started = time.monotonic()
            try:
                get("/api/health")
            except OSError:
                pass
            self.longest = max(self.longest, time.monotonic() - started)
            time.sleep(0.01)

    def memory(self):
        while not self.stop.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.02)

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(timeout=60)


def endless(prefix, filler, cap=512 * MIB):
    def attack():
        s = harness.connect()
        s.settimeout(5)
        sent = 0
        try:
            s.sendall(prefix)
            while sent < cap:
                s.sendall(filler)
                sent += len(filler)
        except OSError:
            pass
        finally:
            s.close()
        return "%d MiB accepted" % (sent // MIB)
    return attack


def many_ranges():
    ranges = "bytes=" + ",".join(["-1"] * 349000)
    for _ in range(3):
        get("/big.bin", {"Range": ranges})
    return ""


def non_readers(raw, count, hold=2.0):
    def attack():
        clients = []
        for _ in range(count):
            s = harness.connect()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(raw)
            clients.append(s)
        time.sleep(hold)
        for s in clients:
            abort(s)
        return "%d clients" % count
    return attack


def main():
    svc = Service(web_files={"big.bin": b"r" * (1 << 20) * 4})
    listing = os.path.join(svc.web, "many")
    os.makedirs(listing)
    for i in range(100000):
        open(os.path.join(listing, "%06d-%s" % (i, "n" * 200)), "w").close()
    svc.start()
    pid = svc.pid()
    get("/api/health")
    time.sleep(0.5)
    at_start = rss_kib(pid)

    chunked = b"POST /api/health HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
    attacks = [
        ("endless chunk-size line", endless(chunked + b"1;", b"e" * 65536)),
        ("endless trailer", endless(chunked + b"0\r\nX-T: ", b"t" * 65536)),
        ("349,000 ranges, 3 times", many_ranges),
        ("260,000 tiny fields, not read, x16",
         non_readers(b"GET /big.bin HTTP/1.1\r\nHost: a\r\n" + b"a:\r\n" * 260000 + b"\r\n", 16)),
        ("half of a 1 MiB head, x16",
         non_readers(b"GET / HTTP/1.1\r\nHost: a\r\nX-Half: " + b"h" * (512 << 10), 16)),
        ("100,000-entry listing, not read, x4",
         non_readers(b"GET /many/ HTTP/1.1\r\nHost: a\r\n\r\n", 4, hold=4.0)),
    ]
    rows = []
    for name, attack in attacks:
        before = rss_kib(pid)
        cpu_before = cpu_seconds(pid)
        with Watch(pid) as watch:
            try:
                note = attack()
            except (OSError, EOFError) as e:
                note = "the attacking client failed: %r" % e
        time.sleep(0.3)
        rows.append((name, before, watch.peak, watch.longest * 1000, cpu_seconds(pid) - cpu_before,
                     rss_kib(pid), note))

    # A signal under load: the ranges attack keeps the service busy.
    def keep_busy():
        try:
            many_ranges()
        except (OSError, EOFError):
            pass

    busy = threading.Thread(target=keep_busy)
    busy.daemon = True
    busy.start()
    time.sleep(0.3)
    after_load = rss_kib(pid)
    started = time.monotonic()
    svc.proc.send_signal(signal.SIGTERM)
    svc.proc.wait(timeout=60)
    sigterm_ms = (time.monotonic() - started) * 1000

    print("%-38s %10s %10s %12s %8s %10s  %s" % ("attack", "RSS before", "RSS peak", "longest wait",
                                               "CPU s", "RSS after", "note"))
    for name, before, peak, wait_ms, cpu, after, note in rows:
        print("%-38s %7d KiB %7d KiB %9.0f ms %8.2f %6d KiB  %s" % (name, before, peak, wait_ms, cpu,
                                                                   after, note))
    print("RSS after start: %d KiB; after all the load: %d KiB" % (at_start, after_load))
    print("SIGTERM under the ranges attack: exit after %.0f ms" % sigterm_ms)


if __name__ == "__main__":
    main()
