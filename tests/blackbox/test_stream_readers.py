"""/api/events with many readers of every pace: each event is made once and shared, so a large
state costs the same for 28 readers as for one, and a reader that falls behind skips to the newest
state instead of being dropped; all the while, /api/health is answered. When the 32 places are
taken by streams that take nothing, a page still gets one, in the place of the stalled stream that
caught up longest ago; 32 streams that read leave the 33rd refused.

"Took nothing" is what the kernel tells: on loopback a client that never reads still has its bytes
acknowledged until its receive window fills, so the stalled readers here ask for a small receive
buffer before they connect, and the state is large enough to fill it.
"""

import json
import os
import select
import socket
import threading
import time
import unittest

import harness
from harness import (
    HealthWatcher, NodeService, PORT, PeakMemory, ServiceTestCase, get, rss_kib, wait_for)

MIB = 1 << 20
STREAMS_FULL = "实时连接已满，请稍后再试"
EVENTS_REQUEST = b"GET /api/events HTTP/1.1\r\nHost: localhost:19527\r\n\r\n"
# What the service may hold for all clients together (kClientMemoryBudget).
CLIENT_BUDGET_KIB = 64 * 1024
BOUNDED = not harness.sanitized()


def host_pid(svc):
    """The pid, outside its PID namespace, of the service a NodeService started: the one
    process running the binary among the descendants of the namespace's first process."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                pass
    binary = os.path.realpath(os.environ["VARNEL_BINARY"])
    found = []
    for pid in parents:
        ancestor = pid
        while ancestor in parents and ancestor != svc.proc.pid:
            ancestor = parents[ancestor]
        if ancestor == svc.proc.pid:
            try:
                if os.readlink("/proc/%d/exe" % pid) == binary:
                    found.append(pid)
            except OSError:
                pass
    assert len(found) == 1, found
    return found[0]


class Stream:
    """One /api/events reader in a thread of its own: at rate bytes a second (None: as fast as
    it can), with a receive buffer of window bytes if given. Keeps the status, the ids of the
    state events in order, the number of heartbeats, whether the stream ended, and the data of
    the latest state (only when keep_state: a 10,000-node state is 4 MB of JSON)."""

    def __init__(self, rate=None, window=None, keep_state=False, reading=True):
        self.rate = rate
        self.keep_state = keep_state
        self.status = None
        self.ids = []
        self.heartbeats = 0
        self.state = None
        self.ended = False
        self.received = 0
        self._paused = threading.Event()
        if not reading:
            self._paused.set()
        self._closing = False
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if window:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, window)
        self.sock.connect(("127.0.0.1", PORT))
        self.sock.sendall(EVENTS_REQUEST)
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def resume(self):
        self._paused.clear()

    def _chunks(self):
        tick = 0.02
        while self._paused.is_set() and not self._closing:
            time.sleep(0.05)
        started = time.monotonic()
        while True:
            size = 1 << 20 if self.rate is None else max(1, int(self.rate * tick))
            ready, _, _ = select.select([self.sock], [], [], 0.2)
            if self._closing:
                return
            if not ready:
                continue
            data = self.sock.recv(size)
            if not data:
                return
            self.received += len(data)
            yield data
            if self.rate is not None:
                ahead = self.received / self.rate - (time.monotonic() - started)
                if ahead > 0:
                    time.sleep(ahead)

    def _run(self):
        buf = bytearray()
        head_done = False
        try:
            for data in self._chunks():
                buf += data
                if not head_done:
                    end = buf.find(b"\r\n\r\n")
                    if end < 0:
                        continue
                    self.status = int(bytes(buf[:end]).split(b" ", 2)[1])
                    del buf[:end + 4]
                    head_done = True
                    if self.status != 200:
                        return
                start = 0
                while True:
                    end = buf.find(b"\n\n", start)
                    if end < 0:
                        break
                    self._block(bytes(buf[start:end]))
                    start = end + 2
                del buf[:start]
        except OSError:
            pass
        self.ended = not self._closing

    def _block(self, block):
        if block.startswith(b"event: heartbeat\n"):
            self.heartbeats += 1
        elif block.startswith(b"id: "):
            line_end = block.index(b"\n")
            event_id = int(block[4:line_end])
            if self.keep_state:
                state = json.loads(block[block.index(b"\ndata: ") + 7:])
                # The id first: whoever sees the new state then finds its id too (parsing a
                # large state gives the other threads their turn right after).
                self.ids.append(event_id)
                self.state = state
            else:
                self.ids.append(event_id)

    def paths(self):
        return {n["path"] for n in self.state["facts"]["nodes"]} if self.state else set()

    def close(self):
        self._closing = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self._thread.join(10)
        self.sock.close()


def stalled_stream():
    """A stream that never reads, with a receive buffer too small for the state."""
    sock = harness.connect_small_window()
    sock.sendall(EVENTS_REQUEST)
    return sock


TCP_ESTABLISHED = 1


def ended_by_service(socks):
    """The sockets the service has ended, by an orderly close or a reset, as the kernel tells
    without reading what they hold (struct tcp_info starts with the state, tcp(7))."""
    return [s for s in socks
            if s.getsockopt(socket.IPPROTO_TCP, socket.TCP_INFO, 8)[0] != TCP_ESTABLISHED]


def base_memory(pid, nodes):
    """The service's resident memory, in KiB, with the state made and sent to one reader."""
    first = Stream(keep_state=True)
    try:
        assert wait_for(lambda: first.ids, 30), "no first state"
        assert len(first.paths()) == nodes, len(first.paths())
    finally:
        first.close()
    time.sleep(0.5)
    return rss_kib(pid)


class Crowd:
    """Readers of every pace on one service while boards come and go in dev, and /api/health
    asked all along; the figures of the run. fast readers take everything at once (one of them
    parses each state, like a page), slow ones read at 2 MiB/s through a 64 KiB window, and the
    ones that never read start reading once the boards are gone."""

    def __init__(self, dev, pid, fast=18, slow=5, never=5, boards=("cu.usbmodem-a",
                                                                     "cu.usbmodem-b")):
        self.changes_seen = True
        self.readers_at_newest = True
        self.never_at_newest = True
        page = Stream(keep_state=True)
        others = [Stream() for _ in range(fast - 1)] + [
            Stream(rate=2 * MIB, window=64 * 1024) for _ in range(slow)]
        unread = [Stream(window=64 * 1024, reading=False) for _ in range(never)]
        self.readers = [page] + others
        self.never = unread
        try:
            with HealthWatcher() as watcher, PeakMemory(pid) as memory:
                for board in boards:
                    path = os.path.join(dev, board)
                    open(path, "w").close()
                    self.changes_seen &= wait_for(lambda: "/dev/" + board in page.paths(), 15)
                    os.unlink(path)
                    self.changes_seen &= wait_for(
                        lambda: page.state is not None and "/dev/" + board not in page.paths(), 15)
                self.newest = page.ids[-1] if page.ids else None
                # The slow readers skip what they could not take in time, and end at the newest.
                self.readers_at_newest = wait_for(
                    lambda: all(r.ids[-1:] == [self.newest] for r in self.readers), 20)
            for reader in unread:
                reader.resume()
            self.never_at_newest = wait_for(
                lambda: all(r.ids[-1:] == [self.newest] for r in unread), 20)
        finally:
            for reader in self.readers + unread:
                reader.close()
        self.health_failures = watcher.failures
        self.health_longest = watcher.longest
        self.peak_kib = memory.peak
        self.dropped = sum(r.ended for r in self.readers + unread)


class ALargeStateAndReadersOfEveryPace(ServiceTestCase):
    """10,000 nodes (a state of some 4 MB an event) and 28 readers: fast ones, slow ones, and
    some that never read, while two boards come and go."""

    NODES = 10000

    @classmethod
    def make_service(cls):
        return NodeService(dev_entries=["cu.usbserial-%05d" % i for i in range(cls.NODES)])

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pid = host_pid(cls.svc)
        cls.base_kib = base_memory(cls.pid, cls.NODES)

    def test_every_reader_shares_one_state_and_health_is_answered(self):
        crowd = Crowd(self.svc.dev, self.pid)
        self.assertTrue(crowd.changes_seen, "a board's coming or going was not sent")
        self.assertEqual(crowd.health_failures, [], "health was refused or reset")
        self.assertEqual(crowd.dropped, 0, "readers were dropped")
        self.assertTrue(crowd.readers_at_newest, "last ids %s, not %s" % (
            [r.ids[-1:] for r in crowd.readers], crowd.newest))
        # Those that never read get the newest state once they do, the events between skipped.
        self.assertTrue(crowd.never_at_newest, "last ids %s, not %s" % (
            [r.ids for r in crowd.never], crowd.newest))
        for reader in crowd.readers + crowd.never:
            self.assertEqual(reader.ids, sorted(set(reader.ids)), "ids only grow")
        for reader in crowd.never:
            self.assertLess(len(reader.ids), 4, "skipped to the newest: %s" % reader.ids)
        if BOUNDED:
            # Measured: a base of 27 MiB, which four events grew by 33 MiB with one reader
            # (the service making each state) and by 37 MiB with these 28; with a copy of each
            # event for each reader, by 133 MiB.
            growth = crowd.peak_kib - self.base_kib
            self.assertLess(growth, CLIENT_BUDGET_KIB,
                            "resident memory grew by %d KiB over its base of %d KiB"
                            % (growth, self.base_kib))


class StreamPlaces(ServiceTestCase):
    """A few hundred nodes with long names: a state of some 250 KB, which fills a small receive
    window many times over."""

    @classmethod
    def make_service(cls):
        return NodeService(dev_entries=["cu.usbserial-%s-%03d" % ("x" * 60, i)
                                        for i in range(300)])

    def test_a_page_takes_the_place_of_a_stalled_stream(self):
        stalled = [stalled_stream() for _ in range(32)]
        page = None
        try:
            plugged = os.path.join(self.svc.dev, "cu.usbmodem-plugged")
            # An event each stalled stream cannot be written while the one before waits.
            open(plugged, "w").close()
            # A sanitizer build on two busy cores takes longer to make room.
            deadline = time.monotonic() + 40
            while time.monotonic() < deadline:
                page = Stream(keep_state=True)
                wait_for(lambda: page.status is not None, 5)
                if page.status == 200:
                    break
                page.close()
                page = None
                time.sleep(0.5)
            self.assertIsNotNone(page, "every place stayed taken by streams that take nothing")
            self.assertTrue(wait_for(lambda: page.state is not None, 5), "no state event")
            self.assertIn("/dev/cu.usbmodem-plugged", page.paths())
            # The stream that gave way ends, though its client still reads nothing; the
            # others stay.
            self.assertTrue(wait_for(lambda: ended_by_service(stalled), 5))
            time.sleep(0.2)
            self.assertEqual(len(ended_by_service(stalled)), 1)
            os.unlink(plugged)
        finally:
            if page:
                page.close()
            for sock in stalled:
                sock.close()

    def test_thirty_two_reading_streams_leave_the_thirty_third_refused(self):
        readers = [Stream() for _ in range(32)]
        try:
            self.assertTrue(wait_for(lambda: all(r.ids for r in readers), 10))
            # Two heartbeats, after which a stream that took nothing would count as stalled;
            # a change between them, whose bytes the readers take.
            self.assertTrue(wait_for(lambda: readers[0].heartbeats >= 1, 17))
            plugged = os.path.join(self.svc.dev, "cu.usbmodem-plugged")
            open(plugged, "w").close()
            self.assertTrue(wait_for(lambda: all(len(r.ids) >= 2 for r in readers), 20))
            os.unlink(plugged)
            self.assertTrue(wait_for(lambda: readers[0].heartbeats >= 2, 17))
            reply = get("/api/events")
            self.assertEqual(reply.status, 503)
            envelope = json.loads(reply.body)
            self.assertEqual((envelope["success"], envelope["error"]), (False, STREAMS_FULL))
            self.assertEqual([r for r in readers if r.ended], [])
        finally:
            for reader in readers:
                reader.close()


if __name__ == "__main__":
    unittest.main()
