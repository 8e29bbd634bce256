"""Faults and load: many idle clients, too few descriptors, slow and vanishing clients, huge
files, and fixtures that change under running requests. Bounded in count and time, loopback only."""

import json
import os
import re
import socket
import subprocess
import threading
import time
import unittest

import harness
from harness import HealthWatcher, Service, abort, get, raise_own_fd_limit, rss_kib, wait_for

ONE_GIB = 1 << 30


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def settled_fd_count(pid):
    """The service's descriptors once connections that just ended are closed."""
    samples = []
    for _ in range(10):
        samples.append(fd_count(pid))
        time.sleep(0.05)
    return min(samples)


class IdleConnections(unittest.TestCase):
    def test_ten_thousand_idle_clients(self):
        clients_wanted = 10000
        if raise_own_fd_limit() < clients_wanted + 100:
            self.skipTest("this process may not open %d sockets" % clients_wanted)
        with Service() as svc:
            baseline = settled_fd_count(svc.pid())
            clients = []
            try:
                for _ in range(clients_wanted):
                    clients.append(harness.connect())
                self.assertTrue(wait_for(lambda: fd_count(svc.pid()) >= baseline + clients_wanted),
                                "the service holds %d descriptors, not %d" % (fd_count(svc.pid()), baseline + clients_wanted))
                reply = get("/api/health")
                self.assertEqual(reply.status, 200)
                # Idle clients still get served when they finally ask.
                for sock in clients[::1000]:
                    sock.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(harness.ReplyReader(sock).read().status, 200)
            finally:
                for sock in clients:
                    sock.close()
            self.assertTrue(wait_for(lambda: fd_count(svc.pid()) <= baseline),
                            "descriptors were not returned: %d > %d" % (fd_count(svc.pid()), baseline))


class TooFewDescriptors(unittest.TestCase):
    def test_accept_errors_are_logged_and_service_resumes(self):
        with Service(web_files={"big.bin": b"b" * (16 << 20)}) as svc:
            clients = []
            try:
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.connect(("127.0.0.1", harness.PORT))
                s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n")
                s.recv(1)  # the download is under way
                clients.append(s)
                # One request beside the download while descriptors are plenty: the
                # sanitizer build checks a dynamic type the first time it meets it with a
                # pipe, which it could not open at the limit and would report as a bad object.
                held = fd_count(svc.pid())
                self.assertEqual(get("/api/health").status, 200)
                self.assertTrue(wait_for(lambda: fd_count(svc.pid()) <= held))
                # Not one descriptor more than the service holds now: the download's
                # connection and file. An idle connection would be closed to make room; one
                # whose reply is in progress never is, so the clients after it wait in the
                # backlog and accept fails.
                room = fd_count(svc.pid())
                subprocess.run(["prlimit", "--pid", str(svc.pid()), "--nofile=%d" % room],
                               check=True)
                for _ in range(8):
                    clients.append(harness.connect())
                self.assertTrue(wait_for(lambda: b"http: Accept error: " in svc_stderr(svc)),
                                "no accept error was logged")
            finally:
                for sock in clients:
                    sock.close()
            self.assertTrue(wait_for(lambda: get("/api/health").status == 200))
            svc.stop()
            lines = svc.stderr.decode().splitlines()
            self.assertTrue(lines)
            pattern = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d http: Accept error: .+; "
                                 r"retrying in (5ms|10ms|20ms|40ms|80ms|160ms|320ms|640ms|1s)$")
            for line in lines:
                self.assertRegex(line, pattern)


def svc_stderr(svc):
    """What the service has written to standard error so far, without blocking."""
    fd = svc.proc.stderr.fileno()
    os.set_blocking(fd, False)
    try:
        data = os.read(fd, 1 << 20)
    except BlockingIOError:
        data = b""
    finally:
        os.set_blocking(fd, True)
    svc.stderr += data or b""
    return svc.stderr


class MisbehavingClients(harness.ServiceTestCase):
    @classmethod
    def make_service(cls):
        return Service(web_files={"big.bin": b"x" * (8 << 20), "index.html": "<p>hi</p>"})

    def test_others_are_served_meanwhile_and_nothing_leaks(self):
        pid = self.svc.pid()
        baseline = settled_fd_count(pid)
        stop = threading.Event()
        failures = []

        def slow_writer():
            request = b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n"
            s = harness.connect()
            for i in range(len(request)):
                s.sendall(request[i:i + 1])
                time.sleep(0.01)
            if harness.ReplyReader(s).read().status != 200:
                failures.append("slow writer got a bad reply")
            s.close()

        def vanish_mid_request():
            for _ in range(50):
                s = harness.connect()
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\nX-Half: ")
                abort(s)

        def vanish_mid_reply():
            for _ in range(10):
                s = harness.connect()
                s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: x\r\n\r\n")
                s.recv(1000)
                abort(s)

        def slow_pipeliner():
            s = harness.connect()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n"
                      b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n" * 50)
            reader = harness.ReplyReader(s)
            for i in range(100):
                reply = reader.read()
                if i % 2 == 0 and reply.status != 301:
                    failures.append("pipelined reply %d: %d" % (i, reply.status))
                if i % 2 == 1 and reply.status != 200:
                    failures.append("pipelined reply %d: %d" % (i, reply.status))
                time.sleep(0.005)
            s.close()

        def well_behaved():
            while not stop.is_set():
                if get("/api/health").status != 200:
                    failures.append("a well-behaved client was not served")

        threads = [threading.Thread(target=f) for f in
                   (slow_writer, vanish_mid_request, vanish_mid_reply, slow_pipeliner)]
        good = threading.Thread(target=well_behaved)
        good.start()
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        stop.set()
        good.join(timeout=60)
        self.assertEqual(failures, [])
        self.assertTrue(wait_for(lambda: fd_count(pid) <= baseline),
                        "descriptors leaked: %d > %d" % (fd_count(pid), baseline))


class HugeFiles(unittest.TestCase):
    def test_memory_stays_flat_while_eight_clients_fetch_a_gibibyte(self):
        with Service(web_files={}) as svc:
            huge = os.path.join(svc.web, "huge.bin")
            with open(huge, "wb") as f:
                f.truncate(ONE_GIB)
            before = rss_kib(svc.pid())
            peak = [before]
            errors = []

            def fetch(range_header):
                s = harness.connect()
                try:
                    req = "GET /huge.bin HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
                    if range_header:
                        req += "Range: %s\r\n" % range_header
                    s.sendall((req + "\r\n").encode())
                    buf = bytearray(1 << 20)
                    total = 0
                    while True:
                        n = s.recv_into(buf)
                        if n == 0:
                            break
                        total += n
                    expected = ONE_GIB if not range_header else ONE_GIB // 2
                    if total < expected:
                        errors.append("short body: %d" % total)
                finally:
                    s.close()

            def sample():
                while any(t.is_alive() for t in threads):
                    peak[0] = max(peak[0], rss_kib(svc.pid()))
                    time.sleep(0.05)

            threads = [threading.Thread(target=fetch, args=(None,)) for _ in range(4)]
            threads += [threading.Thread(target=fetch, args=("bytes=0-1,%d-%d" % (1 << 29, ONE_GIB - 1),))
                        for _ in range(2)]
            threads += [threading.Thread(target=fetch, args=("bytes=%d-" % (ONE_GIB // 2),))
                        for _ in range(2)]
            for t in threads:
                t.start()
            sampler = threading.Thread(target=sample)
            sampler.start()
            for t in threads:
                t.join(timeout=300)
            sampler.join()
            self.assertEqual(errors, [])
            growth = peak[0] - before
            self.assertLess(growth, 32 * 1024, "resident memory grew by %d KiB" % growth)


class ChangingFixtures(unittest.TestCase):
    def test_every_reply_is_well_formed_while_web_and_dev_change(self):
        with Service(dev_entries=["cu.usbserial-1", "tty.usbserial-1"],
                     web_files={"index.html": "<p>x</p>", "sub/a.txt": "a"}) as svc:
            stop = threading.Event()
            problems = []

            def churn():
                i = 0
                while not stop.is_set():
                    i += 1
                    name = "cu.churn-%d" % (i % 7)
                    path = os.path.join(svc.dev, name)
                    if os.path.exists(path):
                        os.unlink(path)
                    else:
                        open(path, "w").close()
                    webfile = os.path.join(svc.web, "sub", "f%d.txt" % (i % 5))
                    if os.path.exists(webfile):
                        os.unlink(webfile)
                    else:
                        with open(webfile, "w") as f:
                            f.write("y" * (i % 300))

            def client(targets):
                while not stop.is_set():
                    for target in targets:
                        try:
                            reply = get(target)
                        except Exception as e:  # a malformed reply shows up here
                            problems.append("%s: %r" % (target, e))
                            continue
                        if target.startswith("/api/"):
                            doc = json.loads(reply.body)
                            if doc.get("success") is not True:
                                problems.append("%s: %r" % (target, doc))
                        elif reply.status not in (200, 404):
                            problems.append("%s: status %d" % (target, reply.status))

            workers = [threading.Thread(target=churn)]
            workers += [threading.Thread(target=client, args=(t,)) for t in (
                ["/api/scan", "/api/quick-detect"], ["/sub/", "/sub/f1.txt", "/sub/f3.txt"])]
            for w in workers:
                w.start()
            time.sleep(3)
            stop.set()
            for w in workers:
                w.join(timeout=30)
            self.assertEqual(problems, [])


if __name__ == "__main__":
    unittest.main()


def send_until_closed(sock, prefix, filler, cap):
    """Sends prefix, then filler over and over until the server ends the connection or cap
    bytes went out; returns whether the server ended it."""
    sock.sendall(prefix)
    sent = len(prefix)
    while sent < cap:
        try:
            sock.sendall(filler)
        except (BrokenPipeError, ConnectionResetError):
            return True
        except socket.timeout:
            return False
        sent += len(filler)
    return False


class HostileClients(harness.ServiceTestCase):
    """Clients that try to take memory or the single thread from everybody else. Each hits a
    fixed limit; meanwhile another client is answered promptly, and resident memory stays
    within a bound that the unbounded behaviour would exceed many times over."""

    LISTING_ENTRIES = 20000
    BOUNDED = not harness.sanitized()

    @classmethod
    def make_service(cls):
        return Service(web_files={"big.bin": b"r" * (4 << 20)})

    def assert_answered_promptly(self, watcher, within=0.5):
        self.assertEqual(watcher.failures, [])
        if self.BOUNDED:
            self.assertLess(watcher.longest, within, "another client waited %.3f s" % watcher.longest)

    def assert_grew_less(self, growth, bound):
        if self.BOUNDED:
            self.assertLess(growth, bound, "resident memory grew by %d KiB" % growth)

    def test_endless_lines_are_cut_off(self):
        chunked = (b"POST /api/health HTTP/1.1\r\nHost: a\r\n"
                   b"Transfer-Encoding: chunked\r\n\r\n")
        cases = [
            ("chunk-size line", chunked + b"1;", b"e" * 65536),
            ("trailer", chunked + b"0\r\nX-T: ", b"t" * 65536),
            ("header field", b"GET /api/health HTTP/1.1\r\nHost: a\r\nX-A: ", b"h" * 65536),
            ("blank lines", b"", b"\r\n" * 32768),
        ]
        pid = self.svc.pid()
        for name, prefix, filler in cases:
            with self.subTest(name):
                before = rss_kib(pid)
                with HealthWatcher() as watcher:
                    s = harness.connect()
                    try:
                        ended = send_until_closed(s, prefix, filler, 256 << 20)
                    finally:
                        s.close()
                growth = rss_kib(pid) - before
                if name == "blank lines":
                    # Blank lines before a request are skipped as they come.
                    self.assertFalse(ended)
                else:
                    self.assertTrue(ended, "the service kept reading")
                self.assert_grew_less(growth, 8 * 1024)
                self.assert_answered_promptly(watcher)

    def test_thousands_of_ranges_get_the_whole_file(self):
        ranges = "bytes=" + ",".join(["-1"] * 349000)
        with HealthWatcher() as watcher:
            for _ in range(3):
                reply = get("/big.bin", {"Range": ranges})
                self.assertEqual(reply.status, 200)
                self.assertEqual(len(reply.body), 4 << 20)
        self.assert_answered_promptly(watcher)
        # At the limit, the ranges are still served.
        reply = get("/big.bin", {"Range": "bytes=" + ",".join(["-1"] * 200)})
        self.assertEqual(reply.status, 206)

    def test_clients_that_never_read_hold_little(self):
        """Memory per waiting connection follows the bytes of its request head."""
        pid = self.svc.pid()
        listing = os.path.join(self.svc.web, "many")
        os.makedirs(listing, exist_ok=True)
        for i in range(self.LISTING_ENTRIES):
            open(os.path.join(listing, "%06d-%s" % (i, "n" * 200)), "w").close()
        tiny_fields = b"GET /big.bin HTTP/1.1\r\nHost: a\r\n" + b"a:\r\n" * 260000 + b"\r\n"
        half_head = b"GET / HTTP/1.1\r\nHost: a\r\nX-Half: " + b"h" * (512 << 10)
        cases = [
            # (name, request, clients, bound on the growth in KiB, longest wait of another)
            ("tiny header fields", tiny_fields, 16, 16 * 2 * len(tiny_fields) // 1024, 0.5),
            ("half a head", half_head, 16, 16 * 2 * len(half_head) // 1024, 0.5),
            # The page is about 13 MB; the names it is made from, 4 MB. A listing is read,
            # sorted and measured whole before its first byte goes out.
            ("a huge listing", b"GET /many/ HTTP/1.1\r\nHost: a\r\n\r\n", 4, 4 * 8 * 1024, 2.0),
        ]
        for name, raw, count, bound, within in cases:
            with self.subTest(name):
                before = rss_kib(pid)
                clients = []
                try:
                    with HealthWatcher() as watcher:
                        for _ in range(count):
                            s = harness.connect()
                            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                            s.sendall(raw)
                            clients.append(s)
                        time.sleep(1.0)
                    growth = rss_kib(pid) - before
                    self.assert_grew_less(growth, bound)
                    self.assert_answered_promptly(watcher, within)
                finally:
                    for s in clients:
                        abort(s)
        # Once they are gone, the memory goes back.
        if not self.BOUNDED:
            return
        self.assertTrue(wait_for(lambda: rss_kib(pid) - self.rss_at_start < 8 * 1024),
                        "resident memory stayed %d KiB above its start"
                        % (rss_kib(pid) - self.rss_at_start))

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.rss_at_start = rss_kib(cls.svc.pid())
