"""/api/events of the built binary: the device state as server-sent events, read off the wire
while scripts change the fixture /dev (and start holders), and the stream's bounds: the number
of readers, a reader that never reads, reconnects, and the local-only rule. Every service runs
in a private PID namespace (test_node_facts.NodeService), so that its holder scan sees only the
processes of the test.
"""

import json
import os
import shutil
import time
import unittest

from harness import (
    LOCAL_ONLY, EventReader, NodeService, ServiceTestCase, connect, connect_small_window, get,
    request, wait_for)

STREAMS_FULL = "实时连接已满，请稍后再试"


def paths(data):
    return [n["path"] for n in data["facts"]["nodes"]]


def port_names(data):
    return sorted(p["port_name"] for p in data["scan"]["serial_ports"])


class Scripts(ServiceTestCase):
    """A table of changes to /dev against the events one reader sees."""

    @classmethod
    def make_service(cls):
        return NodeService(dev_entries=["cu.usbserial-1420", "tty.usbserial-1420", "console"])

    def dev(self, name):
        return os.path.join(self.svc.dev, name)

    def make(self, *names):
        for name in names:
            open(self.dev(name), "w").close()

    def remove(self, *names):
        for name in names:
            os.unlink(self.dev(name))

    def test_first_event_is_the_whole_state_at_once(self):
        reader = EventReader()
        try:
            self.assertEqual(reader.status, 200, reader.head)
            head = reader.head.lower()
            self.assertIn("content-type: text/event-stream", head)
            self.assertNotIn("access-control-allow-origin", head)
            self.assertNotIn("content-length", head)
            started = time.monotonic()
            event_id, data = reader.next_event(timeout=2)
            self.assertLess(time.monotonic() - started, 1.0)
            self.assertIsNotNone(reader.retry)
            self.assertGreater(event_id, 0)
            self.assertEqual(list(data), ["scan", "facts", "added", "removed"])
            # The same data as the endpoints', node for node, once an earlier test's changes
            # have settled.
            if port_names(data) != ["/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"]:
                _, data = reader.until(lambda d: port_names(d) == [
                    "/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"])[-1]
            scan = json.loads(get("/api/scan").body)["data"]
            nodes = json.loads(get("/api/nodes").body)["data"]
            self.assertEqual(data["scan"], scan)
            self.assertEqual(paths(data), [n["path"] for n in nodes["nodes"]])
            self.assertEqual(port_names(data), ["/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"])
        finally:
            reader.close()

    def test_scripts(self):
        steps = [
            # (what, action, expected node names after it, added, removed)
            ("create", lambda: self.make("cu.board-a"),
             ["cu.board-a", "cu.usbserial-1420", "tty.usbserial-1420"], ["cu.board-a"], []),
            ("rename", lambda: os.rename(self.dev("cu.board-a"), self.dev("cu.board-b")),
             ["cu.board-b", "cu.usbserial-1420", "tty.usbserial-1420"], ["cu.board-b"],
             ["cu.board-a"]),
            ("delete", lambda: self.remove("cu.board-b"),
             ["cu.usbserial-1420", "tty.usbserial-1420"], [], ["cu.board-b"]),
            ("twins apart", lambda: (self.make("cu.twin"), time.sleep(0.15), self.make("tty.twin")),
             ["cu.twin", "cu.usbserial-1420", "tty.twin", "tty.usbserial-1420"],
             ["cu.twin", "tty.twin"], []),
            ("a non-serial entry changes nothing", lambda: self.make("ttyUSB0"),
             ["cu.twin", "cu.usbserial-1420", "tty.twin", "tty.usbserial-1420"], [], []),
            ("burst of 100", lambda: self.make(*["cu.burst-%03d" % i for i in range(100)]),
             sorted(["cu.burst-%03d" % i for i in range(100)]
                    + ["cu.twin", "cu.usbserial-1420", "tty.twin", "tty.usbserial-1420"]),
             ["cu.burst-%03d" % i for i in range(100)], []),
            ("burst gone", lambda: self.remove("cu.twin", "tty.twin",
                                               *["cu.burst-%03d" % i for i in range(100)]),
             ["cu.usbserial-1420", "tty.usbserial-1420"], [],
             sorted(["cu.twin", "tty.twin"] + ["cu.burst-%03d" % i for i in range(100)])),
        ]
        reader = EventReader()
        try:
            _, state = reader.next_event()
            for what, action, names, added, removed in steps:
                with self.subTest(what):
                    last_id = None
                    action()
                    want = ["/dev/" + n for n in names]
                    seen_added, seen_removed = set(), set()
                    if not added and not removed:
                        # Nothing to publish: no event comes.
                        with self.assertRaises(TimeoutError):
                            reader.next_event(timeout=1.3)
                        continue
                    events = reader.until(lambda d: paths(d) == want, timeout=3)
                    for event_id, data in events:
                        self.assertTrue(last_id is None or event_id > last_id)
                        last_id = event_id
                        seen_added |= set(data["added"])
                        seen_removed |= set(data["removed"])
                    self.assertEqual(sorted(seen_added), ["/dev/" + n for n in added])
                    self.assertEqual(sorted(seen_removed), ["/dev/" + n for n in sorted(removed)])
                    self.assertEqual(sorted(port_names(events[-1][1])),
                                     sorted(w for w in want))
                    # A burst comes in a few events, not one per node.
                    self.assertLessEqual(len(events), 4, what)
                    # The follow-up rescans publish nothing new.
                    with self.assertRaises(TimeoutError):
                        reader.next_event(timeout=1.2)
        finally:
            reader.close()
            for name in ["cu.board-a", "cu.board-b", "cu.twin", "tty.twin", "ttyUSB0"]:
                if os.path.lexists(self.dev(name)):
                    os.unlink(self.dev(name))

    def test_a_node_born_while_watched_is_dated_by_the_watch(self):
        reader = EventReader()
        try:
            reader.next_event()
            before = int(time.time() * 1000)
            self.make("cu.dated")
            after = int(time.time() * 1000)
            _, data = reader.until(lambda d: "/dev/cu.dated" in paths(d))[-1]
            node = [n for n in data["facts"]["nodes"] if n["path"] == "/dev/cu.dated"][0]
            self.assertGreaterEqual(node["appeared_ms"], before - 5)
            self.assertLessEqual(node["appeared_ms"], after + 50)
        finally:
            reader.close()
            self.remove("cu.dated")

    def test_a_holder_opening_and_closing_a_node(self):
        reader = EventReader()
        try:
            reader.next_event()

            def holders(data):
                return [n["holders"] for n in data["facts"]["nodes"]
                        if n["path"] == "/dev/cu.usbserial-1420"][0]

            pid = self.svc.hold("screen", "cu.usbserial-1420")
            started = time.monotonic()
            reader.until(lambda d: holders(d) == [{"pid": pid, "command": "screen"}], timeout=3)
            # Seen from the node's open and close, well before the follow-up rescans would.
            self.assertLess(time.monotonic() - started, 0.9)
            self.svc.release(pid)
            reader.until(lambda d: holders(d) == [], timeout=3)
        finally:
            reader.close()


class Bounds(ServiceTestCase):
    """Readers in number, readers that never read, reconnects, refusals."""

    @classmethod
    def make_service(cls):
        # Long names make each event large, so that a few changes fill an unread stream.
        cls.names = ["cu.usbserial-%s-%03d" % ("x" * 60, i) for i in range(40)]
        return NodeService(dev_entries=cls.names)

    def test_reconnects_get_the_current_state_first(self):
        first = EventReader()
        try:
            # Once an earlier test's changes have settled.
            want = sorted("/dev/" + n for n in self.names)
            first_id, state = first.until(lambda d: sorted(paths(d)) == want)[-1]
            for headers in [b"", b"Last-Event-ID: %d\r\n" % first_id, b"Last-Event-ID: 0\r\n",
                            b"Last-Event-ID: garbage\xff\r\n", b"Last-Event-ID: 99999999999\r\n"]:
                with self.subTest(headers=headers):
                    again = EventReader(headers)
                    try:
                        event_id, data = again.next_event(timeout=2)
                        self.assertGreaterEqual(event_id, first_id)
                        self.assertEqual(data["scan"], state["scan"])
                        self.assertEqual(paths(data), paths(state))
                    finally:
                        again.close()
        finally:
            first.close()

    def test_the_thirty_third_reader_is_refused_until_one_leaves(self):
        readers = [EventReader() for _ in range(32)]
        try:
            for reader in readers:
                self.assertEqual(reader.status, 200)
            reply = get("/api/events")
            self.assertEqual(reply.status, 503)
            envelope = json.loads(reply.body)
            self.assertEqual((envelope["success"], envelope["error"]), (False, STREAMS_FULL))
            self.assertIsNone(reply.header("Access-Control-Allow-Origin"))
            # The service keeps answering everyone else.
            self.assertEqual(get("/api/health").status, 200)
            readers.pop().close()

            def admitted():
                reader = EventReader()
                if reader.status == 200:
                    readers.append(reader)
                    return True
                reader.close()
                return False

            self.assertTrue(wait_for(admitted, timeout=3))
        finally:
            for reader in readers:
                reader.close()

    def test_a_reader_that_never_reads_skips_to_the_newest_state_and_others_go_on(self):
        unread = EventReader(sock=connect_small_window())
        reader = EventReader()
        try:
            reader.next_event()
            extra = os.path.join(self.svc.dev, "cu.toggle")
            for _ in range(25):
                open(extra, "w").close()
                reader.until(lambda d: "/dev/cu.toggle" in paths(d))
                os.unlink(extra)
                newest, _ = reader.until(lambda d: "/dev/cu.toggle" not in paths(d))[-1]
            # The unread stream stays open, and the service keeps no more for it than the event
            # being written and the newest: once it reads, it gets what the kernel's buffers
            # held, then the newest state, the events between skipped.
            ids = []
            while not ids or ids[-1] < newest:
                event_id, data = unread.next_event(timeout=5)
                ids.append(event_id)
            self.assertEqual(ids[-1], newest)
            self.assertNotIn("/dev/cu.toggle", paths(data))
            self.assertEqual(ids, sorted(set(ids)))
            self.assertLess(len(ids), 25, "skipped to the newest, not sent every event: %s" % ids)
            # Both still get every change.
            open(extra, "w").close()
            for stream in (reader, unread):
                stream.until(lambda d: "/dev/cu.toggle" in paths(d))
            os.unlink(extra)
        finally:
            unread.close()
            reader.close()

    def test_refused_like_node_facts(self):
        cases = [
            ("a foreign Host", {"Host": "evil.example:19527"}, 403, LOCAL_ONLY),
            ("no Host", {"Host": None}, None, None),
        ]
        for what, headers, status, error in cases:
            with self.subTest(what):
                reply = request("GET", "/api/events", headers, version="HTTP/1.0"
                                if headers.get("Host", "") is None else "HTTP/1.1")
                if status is None:
                    self.assertNotEqual(reply.status, 200)
                    continue
                self.assertEqual(reply.status, status)
                envelope = json.loads(reply.body)
                self.assertEqual((envelope["success"], envelope["error"]), (False, error))
                self.assertIsNone(reply.header("Access-Control-Allow-Origin"))

    def test_head_opens_no_stream(self):
        reply = request("HEAD", "/api/events")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/event-stream")
        self.assertIsNone(reply.header("Access-Control-Allow-Origin"))


class Shutdown(unittest.TestCase):
    def test_a_signal_ends_the_service_at_once_with_streams_open(self):
        svc = NodeService(dev_entries=["cu.a"]).start()
        readers = [EventReader() for _ in range(5)]
        try:
            for reader in readers:
                reader.next_event()
            started = time.monotonic()
            svc.stop()  # SIGTERM, then the exit status
            self.assertLess(time.monotonic() - started, 1.0)
            svc.check_clean_exit(self)
        finally:
            for reader in readers:
                reader.close()
            shutil.rmtree(svc.tmp, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
