"""Many clients together against one service: unfinished heads and unread replies past the
memory budget, silent connections taking every descriptor, downloads that are never read.
The connections holding the most, or silent the longest, are closed; a legitimate large
request and every other client are still served, and memory comes back afterwards. Bounds,
not exact figures; loopback only."""

import socket
import threading
import time
import unittest

import harness
from harness import (
    HealthWatcher, PeakMemory, Service, abort, get, raise_own_fd_limit, rss_kib, wait_for)

MIB = 1 << 20
# Under the sanitizers every request costs many times more; smaller crowds still exceed the
# budget several times over.
CROWD_SCALE = 1 if not harness.sanitized() else 4
# The request line and the fields together may take this many bytes.
MAX_HEAD = MIB + 4096
BOUNDED = not harness.sanitized()


def closed_by_server(sock):
    """Whether the service has ended this connection: past what it sent, an end of stream or
    a reset waits."""
    sock.setblocking(False)
    try:
        while sock.recv(1 << 16):
            pass
        return True
    except BlockingIOError:
        return False
    except OSError:
        return True
    finally:
        sock.setblocking(True)


def server_queues(which):
    """Bytes waiting in the send (0) or receive (1) queue of each of the service's open
    connections that holds any."""
    port = ":%04X" % harness.PORT
    queued = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                local, state, queues = fields[1], fields[3], fields[4]
                n = int(queues.split(":")[which], 16)
                if local.endswith(port) and state == "01" and n > 0:
                    queued.append(n)
    return queued


def exchange_whole(raw):
    """Sends raw bytes, reads everything until the server closes: (head, body). Faster than
    ReplyReader for replies of megabytes, which would hold up the other threads."""
    head, _, body = harness.exchange(raw).partition(b"\r\n\r\n")
    return head.decode("latin-1"), body


def send_ignoring_close(sock, data):
    try:
        sock.sendall(data)
    except (BrokenPipeError, ConnectionResetError):
        pass


def health_head_of(size, name=b"X-Big"):
    """A complete request for /api/health, the last on its connection, whose head takes
    exactly size bytes."""
    start = b"GET /api/health HTTP/1.1\r\nHost: a\r\nConnection: close\r\n" + name + b": "
    return start + b"v" * (size - len(start) - 4) + b"\r\n\r\n"


class MemoryFloods(harness.ServiceTestCase):
    """Hundreds of clients that each make the service hold a mebibyte or more and never let
    go. Unbounded, each table entry would take several hundred MiB."""

    @classmethod
    def make_service(cls):
        return Service()

    @classmethod
    def setUpClass(cls):
        raise_own_fd_limit()
        super().setUpClass()
        cls.rss_at_start = rss_kib(cls.svc.pid())

    def check_flood(self, attack, count, max_open, legitimate, check_legitimate):
        """Runs count attackers, then the legitimate request (which must ask to close the
        connection), on a fresh connection each. No more than max_open attackers fit in the
        budget; the others must have been closed."""
        pid = self.svc.pid()
        before = rss_kib(pid)
        attackers = []
        try:
            with HealthWatcher() as watcher, PeakMemory(pid) as memory:
                for _ in range(count):
                    s = harness.connect_small_window()
                    send_ignoring_close(s, attack)
                    attackers.append(s)
                # The service reads each of them in turn; once it has taken everything they
                # sent, the legitimate client comes.
                self.assertTrue(wait_for(lambda: not server_queues(1), 30.0 if BOUNDED else 300.0),
                                "the service has not read what the attackers sent")
                check_legitimate(*exchange_whole(legitimate))
            closed = sum(closed_by_server(s) for s in attackers)
            self.assertEqual(watcher.failures, [])
            self.assertLessEqual(count - closed, max_open, "only %d of %d were closed" % (closed, count))
            if BOUNDED:
                # A liveness bound, loose for a shared machine: the service works through
                # hundreds of megabytes meanwhile. bench/hostile_bench.py measures the wait.
                self.assertLess(watcher.longest, 5.0, "health waited %.3f s" % watcher.longest)
                growth = memory.peak - before
                self.assertLess(growth, 200 * 1024, "resident memory grew by %d KiB" % growth)
        finally:
            for s in attackers:
                abort(s)
        if BOUNDED:
            # Memory comes back once they are gone.
            self.assertTrue(wait_for(lambda: rss_kib(pid) - self.rss_at_start < 16 * 1024, 5.0),
                            "resident memory stayed %d KiB above its start"
                            % (rss_kib(pid) - self.rss_at_start))

    def test_unfinished_heads_past_the_budget_are_closed(self):
        # Each keeps about 1 MiB of head that never ends; a legitimate head of 1 MiB
        # that does end is answered meanwhile.
        unfinished = b"GET /api/health HTTP/1.1\r\nHost: a\r\nX-Big: " + b"h" * MIB
        legitimate = health_head_of(MIB)
        self.assertLessEqual(len(legitimate), MAX_HEAD)

        def check(head, body):
            self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\n"), head[:100])
            self.assertIn(b'"status":"ok"', body)

        # Each holds at least 1 MiB of the 64 MiB budget.
        self.check_flood(unfinished, 400 // CROWD_SCALE, 64, legitimate, check)

    def test_unread_amplified_redirects_are_closed(self):
        # "//" and 1 MiB of 0xFF: a redirect whose Location and page each take about 3 MiB.
        # Attackers never read theirs; a client that reads gets the same one whole.
        name = b"\xff" * (1000 * 1024)
        request = b"GET //" + name + b" HTTP/1.1\r\nHost: a\r\n\r\n"
        legitimate = b"GET //" + name + b" HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n"
        location = "/" + "%FF" * len(name)

        def check(head, body):
            self.assertTrue(head.startswith("HTTP/1.1 307 Temporary Redirect\r\n"), head[:100])
            self.assertIn("\r\nLocation: " + location + "\r\n", head)
            self.assertIn("\r\nContent-Length: %d\r\n" % len(body), head)
            self.assertIn(location.encode(), body)

        # Each holds at least 5 MiB: the reply less what the kernel took.
        self.check_flood(request, 80 // CROWD_SCALE, 12, legitimate, check)


class NeverReadDownloads(harness.ServiceTestCase):
    @classmethod
    def make_service(cls):
        return Service(web_files={"big.bin": b"d" * (16 * MIB)})

    def test_each_pins_little_kernel_memory(self):
        clients = []
        try:
            with HealthWatcher() as watcher:
                for _ in range(16):
                    s = harness.connect()
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n")
                    clients.append(s)
                time.sleep(1.5)
                queued = server_queues(0)
            self.assertEqual(watcher.failures, [])
            self.assertEqual(len(queued), 16, "not every download is under way")
            # Left to itself, the kernel lets each such socket queue 4 MiB.
            self.assertLess(max(queued), 2 * MIB + MIB // 2, "queued: %s" % queued)
        finally:
            for s in clients:
                abort(s)


class DescriptorFloods(unittest.TestCase):
    LIMIT = 256

    def test_a_limit_that_leaves_no_room_is_said_at_start(self):
        svc = Service(prlimit_nofile=24)
        with svc:
            pass
        said = [l for l in svc.stderr.decode().splitlines() if "open file limit 24" in l]
        self.assertEqual(len(said), 1, svc.stderr)
        self.assertIn("leaves room for 0 connections at once", said[0])
        quiet = Service()
        with quiet:
            pass
        self.assertNotIn(b"open file limit", quiet.stderr)

    def test_silent_connections_cannot_take_the_last_descriptor(self):
        if raise_own_fd_limit() < 4 * self.LIMIT:
            self.skipTest("this process may not open enough sockets")
        with Service(web_files={"a.txt": b"a" * 100}, prlimit_nofile=self.LIMIT) as svc:
            first = []
            later = []
            try:
                # Well below the limit, nobody is closed however long they stay silent.
                for _ in range(self.LIMIT // 2):
                    first.append(harness.connect())
                time.sleep(0.5)
                self.assertFalse(any(closed_by_server(s) for s in first))
                # Past it: the silent longest make room, a new client is answered at once
                # and files can still be opened.
                with HealthWatcher() as watcher:
                    for _ in range(3 * self.LIMIT):
                        later.append(harness.connect())
                    time.sleep(0.5)
                    self.assertEqual(get("/api/health").status, 200)
                    self.assertEqual(get("/a.txt").body, b"a" * 100)
                    self.assertIn(b'"success":true', get("/api/scan").body)
                self.assertEqual(watcher.failures, [])
                if BOUNDED:
                    self.assertLess(watcher.longest, 1.0, "health waited %.3f s" % watcher.longest)
                self.assertTrue(all(closed_by_server(s) for s in first))
                # The newest silent clients are still there, and served when they ask.
                for s in later[-8:]:
                    s.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\n\r\n")
                    self.assertEqual(harness.ReplyReader(s).read().status, 200)
            finally:
                for s in first + later:
                    s.close()


class SlowTransfersUnderFloods(harness.ServiceTestCase):
    """A legitimate client taking its reply slowly while a flood of stalled heads goes past the
    memory budget: its reply moves, so the stalled heads give way, not the transfer."""

    ENTRIES = 20000
    HEADS = 800 // CROWD_SCALE
    # Fewer and larger under the sanitizers: as far past the budget.
    HEAD_BYTES = 100 * 1024 * CROWD_SCALE

    @classmethod
    def make_service(cls):
        files = {"big.bin": b"d" * (16 * MIB)}
        for i in range(cls.ENTRIES):
            files["many/an-entry-with-a-longer-name-%05d" % i] = b""
        return Service(web_files=files)

    @classmethod
    def setUpClass(cls):
        raise_own_fd_limit()
        super().setUpClass()

    def test_a_moving_transfer_outlives_stalled_heads(self):
        cookie = b"Cookie: " + b"c" * 5000 + b"\r\n"
        cases = [
            # A download with a large cookie, at 2 MiB/s.
            ("download", b"GET /big.bin HTTP/1.1\r\nHost: a\r\n" + cookie, 2 * MIB),
            # A listing of twenty thousand names, on a slow phone's 200 KiB/s.
            ("listing", b"GET /many/ HTTP/1.1\r\nHost: a\r\n", 200 * 1024),
        ]
        unfinished = b"GET /api/health HTTP/1.1\r\nHost: a\r\nX-Big: " + b"h" * self.HEAD_BYTES
        for name, request, rate in cases:
            with self.subTest(name):
                heads = []

                def flood():
                    for _ in range(self.HEADS):
                        s = harness.connect_small_window()
                        send_ignoring_close(s, unfinished)
                        heads.append(s)

                client = harness.connect_small_window()
                flooder = threading.Thread(target=flood)
                try:
                    client.sendall(request + b"Connection: close\r\n\r\n")
                    head, received = harness.read_reply_slowly(client, rate, flooder.start)
                    flooder.join()
                    self.assertTrue(head.startswith("HTTP/1.1 200 OK\r\n"), head[:100])
                    self.assertTrue(wait_for(lambda: not server_queues(1), 30.0),
                                    "the service has not read what the heads sent")
                    closed = sum(closed_by_server(s) for s in heads)
                    fit = 64 * MIB // self.HEAD_BYTES
                    self.assertGreaterEqual(closed, self.HEADS - fit,
                                            "only %d of %d heads were closed" % (closed, self.HEADS))
                finally:
                    if flooder.is_alive():
                        flooder.join()
                    client.close()
                    for s in heads:
                        abort(s)


class ManySmallHeads(harness.ServiceTestCase):
    """Thousands of connections, each with a few kilobytes of a head that never ends: each
    byte is counted, so many small ones meet the same bound as a few large ones, and what the
    service holds stays within the budget and the connections' resting cost."""

    # Under the sanitizers, fewer: each connection costs many times more to set up.
    CONNECTIONS = 15000 // CROWD_SCALE
    FIELD = b"X-Field: " + b"f" * 60 + b"\r\n"

    @classmethod
    def make_service(cls):
        return Service()

    def test_unfinished_small_heads_stay_within_the_budget(self):
        if raise_own_fd_limit() < self.CONNECTIONS + 200:
            self.skipTest("this process may not open %d sockets" % self.CONNECTIONS)
        pid = self.svc.pid()
        before = rss_kib(pid)
        # 3.9 KB each: whole field lines, and one left unfinished.
        head = (b"GET /api/health HTTP/1.1\r\nHost: a\r\n" + self.FIELD * 60)[:3900]
        clients = []
        try:
            with PeakMemory(pid) as memory:
                for _ in range(self.CONNECTIONS):
                    s = harness.connect()
                    send_ignoring_close(s, head)
                    clients.append(s)
                self.assertTrue(wait_for(lambda: not server_queues(1), 60.0),
                                "the service has not read what the clients sent")
                self.assertEqual(get("/api/health").status, 200)
            open_now = sum(not closed_by_server(s) for s in clients)
            # A connection's resting cost and a few kilobytes of head each: far fewer than
            # all of them fit in the budget.
            if self.CONNECTIONS * 6 * 1024 > 64 * MIB:
                self.assertLess(open_now, self.CONNECTIONS, "none was closed")
            if BOUNDED:
                growth = memory.peak - before
                # The budget, and for the allocator's own headers and the heap's slack a
                # quarter on top.
                self.assertLess(growth, 80 * 1024, "resident memory grew by %d KiB" % growth)
        finally:
            for s in clients:
                abort(s)


class DescriptorsTakenByUnreadDownloads(unittest.TestCase):
    """Unread downloads take every descriptor but the reserve: a new client is served, or waits
    in the backlog, or is told 503; never is it accepted and closed with nothing said."""

    LIMIT = 256

    def test_a_new_client_is_answered(self):
        if raise_own_fd_limit() < 4 * self.LIMIT:
            self.skipTest("this process may not open enough sockets")
        with Service(web_files={"big.bin": b"d" * (4 * MIB)}, prlimit_nofile=self.LIMIT):
            downloads = []
            try:
                # Each download holds its connection and its file: together more than the
                # limit allows.
                for _ in range(self.LIMIT // 2):
                    s = harness.connect_small_window()
                    s.sendall(b"GET /big.bin HTTP/1.1\r\nHost: a\r\n\r\n")
                    downloads.append(s)
                time.sleep(0.5)
                for i in range(8):
                    s = harness.connect()
                    try:
                        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n")
                        reply = harness.ReplyReader(s).read()
                        self.assertIn(reply.status, (200, 503), "client %d" % i)
                    finally:
                        s.close()
            finally:
                for s in downloads:
                    abort(s)


if __name__ == "__main__":
    unittest.main()
