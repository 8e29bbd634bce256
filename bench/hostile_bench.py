"""Measures what hostile clients cost the service: resident memory under each attack, the
longest time another client waited for /api/health meanwhile, the kernel's TCP memory, how
fast a SIGTERM is acted on under load, and resident memory once the load is over, at once
and three seconds later. The crowd attacks are many clients together: unfinished heads,
large or small, unread amplified redirects, never-read downloads, silent connections taking
every descriptor (under a lowered limit), slow but moving transfers amid a crowd of stalled
heads, and new clients beside unread downloads that take the descriptors. Runs the binary as the black-box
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


def tcp_memory_kib():
    """The kernel's memory for TCP buffers, machine-wide (this namespace's sockets included)."""
    with open("/proc/net/sockstat") as f:
        for line in f:
            if line.startswith("TCP:"):
                fields = line.split()
                return int(fields[fields.index("mem") + 1]) * 4
    return 0


def abort(sock):
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()


class Watch:
    """Health requests from another client, and the service's peak memory, during an attack."""

    def __init__(self, pid):
        self.pid = pid
        self.longest = 0.0
        self.peak = rss_kib(pid)
        self.tcp_peak = tcp_memory_kib()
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
            self.tcp_peak = max(self.tcp_peak, tcp_memory_kib())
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
        closed = 0
        for _ in range(count):
            s = harness.connect_small_window()
            try:
                s.sendall(raw)
            except OSError:
                closed += 1
            clients.append(s)
        time.sleep(hold)
        for s in clients:
            abort(s)
        return "%d clients, %d cut off while sending" % (count, closed)
    return attack


def silent_crowd(count, hold=2.0):
    """Connections that send nothing; the service runs under a lowered descriptor limit."""
    def attack():
        clients = []
        for _ in range(count):
            clients.append(harness.connect())
        time.sleep(hold)
        for s in clients:
            abort(s)
        return "%d clients" % count
    return attack


def small_heads(count, size=3900, hold=2.0):
    """Connections that each send a few kilobytes of a head that never ends."""
    head = (b"GET /api/health HTTP/1.1\r\nHost: a\r\n"
            + (b"X-Field: " + b"f" * 60 + b"\r\n") * (size // 70 + 1))[:size]

    def attack():
        clients = []
        for _ in range(count):
            s = harness.connect()
            try:
                s.sendall(head)
            except OSError:
                pass
            clients.append(s)
        time.sleep(hold)
        still = sum(1 for s in clients if still_open(s))
        for s in clients:
            abort(s)
        return "%d clients, %d still open" % (count, still)
    return attack


def still_open(sock):
    """Whether the service has not ended this connection."""
    sock.setblocking(False)
    try:
        while sock.recv(1 << 16):
            pass
        return False
    except BlockingIOError:
        return True
    except OSError:
        return False
    finally:
        sock.setblocking(True)


def slow_transfer_under_heads(request, rate, heads=800, head_bytes=100 * 1024):
    """A client reads its reply at rate bytes a second while a crowd of stalled heads arrives."""
    unfinished = b"GET /api/health HTTP/1.1\r\nHost: a\r\nX-Big: " + b"h" * head_bytes

    def attack():
        crowd = []

        def flood():
            for _ in range(heads):
                s = harness.connect_small_window()
                try:
                    s.sendall(unfinished)
                except OSError:
                    pass
                crowd.append(s)

        flooder = threading.Thread(target=flood)
        client = harness.connect_small_window()
        try:
            client.sendall(request)
            _, received = harness.read_reply_slowly(client, rate, flooder.start)
            note = "transfer completed (%d bytes)" % received
        except (OSError, EOFError) as e:
            note = "transfer cut off: %r" % e
        finally:
            if flooder.ident is not None:
                flooder.join()
            client.close()
        still = sum(1 for s in crowd if still_open(s))
        for s in crowd:
            abort(s)
        return "%s; %d of %d heads still open" % (note, still, heads)
    return attack


def new_clients_beside_unread_downloads(count=300, clients=8):
    """Unread downloads take the descriptors; then new clients ask for health."""
    def attack():
        downloads = []
        for _ in range(count):
            s = harness.connect_small_window()
            s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n")
            downloads.append(s)
        time.sleep(1.0)
        outcomes = []
        for _ in range(clients):
            started = time.monotonic()
            try:
                s = harness.connect()
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n")
                outcomes.append("%d in %.2f s" % (harness.ReplyReader(s).read().status,
                                                    time.monotonic() - started))
                s.close()
            except (OSError, EOFError) as e:
                outcomes.append("%s after %.2f s" % (type(e).__name__, time.monotonic() - started))
        for s in downloads:
            abort(s)
        return "new clients: " + ", ".join(outcomes)
    return attack


def main():
    import resource
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    svc = Service(web_files={"big.bin": b"r" * (1 << 20) * 4, "large.bin": b"l" * (1 << 20) * 16})
    listing = os.path.join(svc.web, "many")
    os.makedirs(listing)
    for i in range(100000):
        open(os.path.join(listing, "%06d-%s" % (i, "n" * 200)), "w").close()
    twenty = os.path.join(svc.web, "twenty")
    os.makedirs(twenty)
    for i in range(20000):
        open(os.path.join(twenty, "an-entry-with-a-longer-name-%05d" % i), "w").close()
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
        ("crowd: unfinished 1 MiB heads, x600",
         non_readers(b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"h" * MIB, 600, hold=4.0)),
        ("crowd: unread 1 MiB redirects, x80",
         non_readers(b"GET //" + b"\xff" * (1000 << 10) + b" HTTP/1.1\r\nHost: a\r\n\r\n", 80,
                     hold=4.0)),
        ("crowd: never-read 16 MiB downloads, x300",
         non_readers(b"GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n", 300)),
        ("crowd: unfinished 3.9 KB heads, x15000", small_heads(15000)),
        ("16 MiB at 2 MiB/s, 5 KB cookie, 800 heads",
         slow_transfer_under_heads(b"GET /large.bin HTTP/1.1\r\nHost: a\r\nCookie: "
                                   + b"c" * 5000 + b"\r\nConnection: close\r\n\r\n", 2 * MIB)),
        ("20,000-entry listing at 200 KiB/s, 800 heads",
         slow_transfer_under_heads(b"GET /twenty/ HTTP/1.1\r\nHost: a\r\n"
                                   b"Connection: close\r\n\r\n", 200 * 1024)),
    ]
    rows = []

    def measure(pid, name, attack):
        before = rss_kib(pid)
        cpu_before = cpu_seconds(pid)
        with Watch(pid) as watch:
            try:
                note = attack()
            except (OSError, EOFError) as e:
                note = "the attacking client failed: %r" % e
        time.sleep(0.3)
        after = rss_kib(pid)
        time.sleep(2.7)
        rows.append((name, before, watch.peak, watch.longest * 1000, cpu_seconds(pid) - cpu_before,
                     watch.tcp_peak, after, rss_kib(pid), note))

    for name, attack in attacks:
        measure(pid, name, attack)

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

    # Descriptors taken by unread downloads: a service of its own under a limit of 600.
    downloads = Service(web_files={"large.bin": b"l" * (16 << 20)}, prlimit_nofile=600).start()
    try:
        get("/api/health")
        measure(downloads.pid(), "unread downloads, limit 600, x300",
                new_clients_beside_unread_downloads())
    finally:
        downloads.stop()

    # Every descriptor: a service of its own under a limit of 2,048.
    crowded = Service(prlimit_nofile=2048).start()
    try:
        get("/api/health")
        measure(crowded.pid(), "crowd: silent, limit 2048, x6000", silent_crowd(6000))
    finally:
        crowded.stop()

    print("%-42s %10s %10s %12s %6s %11s %10s %10s  %s" % (
        "attack", "RSS before", "RSS peak", "longest wait", "CPU s", "TCP mem pk", "RSS after",
        "after 3 s", "note"))
    for name, before, peak, wait_ms, cpu, tcp, after, later, note in rows:
        print("%-42s %6d KiB %6d KiB %9.0f ms %6.2f %7d KiB %6d KiB %6d KiB  %s" % (
            name, before, peak, wait_ms, cpu, tcp, after, later, note))
    print("RSS after start: %d KiB; after all the load: %d KiB" % (at_start, after_load))
    print("SIGTERM under the ranges attack: exit after %.0f ms" % sigterm_ms)


if __name__ == "__main__":
    main()
