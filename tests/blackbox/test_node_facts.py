"""/api/nodes of the built binary: which processes hold a fixture node and when it appeared,
and the reply kept to this machine's own page (loopback peers, a local Host, no cross-origin
header).

The service and the holders run in a private PID namespace of their own (process_namespace.py),
so that the service inspects only processes the test made: the holders are copies of `sleep`
named like the programs that hold serial ports, each with the fixture node open as its stdin.
"""

import os
import socket
import subprocess
import time
import unittest

from harness import (
    LOCAL_ONLY, NOBODY, NodeService, PORT, ReplyReader, Service, ServiceTestCase, facts,
    fresh_nodes, get, holders_of, ordered, real_root, request, wait_for_port)



class Holders(ServiceTestCase):
    """One service as root, with holders started and ended by the tests."""

    @classmethod
    def make_service(cls):
        return NodeService(dev_entries=["cu.usbserial-1420", "tty.usbserial-1420",
                                        "cu.usbmodem14101", "console", "ttyS0"])

    def test_reply_shape_and_one_holder(self):
        pid = self.svc.hold("screen", "cu.usbserial-1420")
        try:
            reply = fresh_nodes()
            data = facts(reply)
            envelope = ordered(reply.body)
            self.assertEqual([k for k, _ in envelope], ["success", "data", "time_ms"])
            self.assertEqual([k for k, _ in envelope[1][1]],
                             ["nodes", "holders_complete", "usb_without_port"])
            held = envelope[1][1][0][1][1]
            self.assertEqual([k for k, _ in held],
                             ["path", "appeared_ms", "holders", "usb", "stable_paths", "identity",
                              "board", "builtin", "bluetooth", "name_stability"])
            self.assertEqual([k for k, _ in held[2][1][0]], ["pid", "command"])
            # The same nodes as the port listing, in its order; only the held one has holders.
            self.assertEqual([(n["path"], n["holders"]) for n in data["nodes"]], [
                ("/dev/cu.usbmodem14101", []),
                ("/dev/cu.usbserial-1420", [{"pid": pid, "command": "screen"}]),
                ("/dev/tty.usbserial-1420", []),
            ])
            self.assertIs(data["holders_complete"], True)
        finally:
            self.svc.release(pid)

    def test_two_holders_in_pid_order_and_one_that_exits_disappears(self):
        first = self.svc.hold("screen", "tty.usbserial-1420")
        second = self.svc.hold("minicom", "tty.usbserial-1420")
        expected = sorted([{"pid": first, "command": "screen"},
                           {"pid": second, "command": "minicom"}], key=lambda h: h["pid"])
        self.assertEqual(holders_of(facts(fresh_nodes()), "/dev/tty.usbserial-1420"), expected)
        self.svc.release(first)
        self.assertEqual(holders_of(facts(fresh_nodes()), "/dev/tty.usbserial-1420"),
                         [{"pid": second, "command": "minicom"}])
        self.svc.release(second)
        self.assertEqual(holders_of(facts(fresh_nodes()), "/dev/tty.usbserial-1420"), [])

    def test_a_node_held_under_a_link_is_found_by_identity(self):
        # A holder that opened the node under another name of the same file.
        os.link(os.path.join(self.svc.dev, "cu.usbmodem14101"),
                os.path.join(self.svc.dev, "other-name"))
        pid = self.svc.hold("picocom", "other-name")
        try:
            self.assertEqual(holders_of(facts(fresh_nodes()), "/dev/cu.usbmodem14101"),
                             [{"pid": pid, "command": "picocom"}])
        finally:
            self.svc.release(pid)
            os.unlink(os.path.join(self.svc.dev, "other-name"))

    def test_appeared_ms_is_when_the_node_was_made(self):
        before = time.time()
        path = os.path.join(self.svc.dev, "cu.new-board")
        open(path, "w").close()
        after = time.time()
        try:
            time.sleep(0.3)
            os.chmod(path, 0o600)  # a later change of status is no new appearance
            node = [n for n in facts(fresh_nodes())["nodes"]
                    if n["path"] == "/dev/cu.new-board"][0]
            self.assertGreaterEqual(node["appeared_ms"], int(before * 1000) - 1000)
            self.assertLessEqual(node["appeared_ms"], int(after * 1000) + 1000)
        finally:
            os.unlink(path)


class LocalOnly(ServiceTestCase):
    """The reply is refused unless both the peer and the Host name this machine."""

    ADDRESSES = [("192.0.2.1/32", "192.0.2.1"), ("2001:db8::1/128", "2001:db8::1")]

    @classmethod
    def make_service(cls):
        # Addresses that are not loopback, on this namespace's own loopback device: a connection
        # from one to itself never leaves the namespace.
        for cidr, _ in cls.ADDRESSES:
            subprocess.run(["ip", "address", "add", cidr, "dev", "lo"] +
                           (["nodad"] if ":" in cidr else []), check=True)
        return NodeService(dev_entries=["cu.usbserial-1420"])

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        for cidr, _ in cls.ADDRESSES:
            subprocess.run(["ip", "address", "del", cidr, "dev", "lo"], check=False)

    def assertRefused(self, reply):
        self.assertEqual(reply.status, 403, reply.body)
        self.assertEqual(reply.header("Content-Type"), "application/json")
        self.assertIsNone(reply.header("Access-Control-Allow-Origin"))
        envelope = ordered(reply.body)
        self.assertEqual(envelope[:2], [("success", False), ("error", LOCAL_ONLY)])
        self.assertEqual(envelope[2][0], "time_ms")
        self.assertEqual(len(envelope), 3)

    def test_host_field(self):
        for host, allowed in [
            ("localhost", True), ("localhost:19527", True), ("127.0.0.1", True),
            ("127.0.0.1:19527", True), ("[::1]", True), ("[::1]:19527", True),
            ("LocalHost:19527", True),
            ("evil.example", False), ("evil.example:19527", False), ("localhost:8080", False),
            ("localhost.", False), ("localhost.evil.example", False), ("127.0.0.2", False),
            ("127.0.0.1:80", False), ("[::1]:80", False), ("::1", False), ("0.0.0.0:19527", False),
            ("localhost:19527:19527", False), ("", False),
        ]:
            for family in (socket.AF_INET, socket.AF_INET6):
                with self.subTest(host=host, family=family):
                    reply = request("GET", "/api/nodes", {"Host": host}, family=family)
                    if allowed:
                        facts(reply)
                    else:
                        self.assertRefused(reply)

    def test_http_10_without_host_is_refused(self):
        self.assertRefused(request("GET", "/api/nodes", {"Host": None}, version="HTTP/1.0"))

    def test_peer_address(self):
        cases = [("192.0.2.1", "192.0.2.1", False), ("2001:db8::1", "2001:db8::1", False),
                 ("127.0.0.2", "127.0.0.1", True), ("127.255.0.9", "127.0.0.1", True),
                 ("::1", "::1", True)]
        for source, target, allowed in cases:
            with self.subTest(source=source):
                reply = request_from(source, target, "/api/nodes")
                if allowed:
                    facts(reply)
                else:
                    self.assertRefused(reply)

    def test_other_endpoints_still_answer_any_peer(self):
        reply = request_from("192.0.2.1", "192.0.2.1", "/api/health", host="evil.example")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Access-Control-Allow-Origin"), "*")


def request_from(source, target, path, host="localhost:%d" % PORT):
    family = socket.AF_INET6 if ":" in source else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(10)
    try:
        s.bind((source, 0))
        s.connect((target, PORT))
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path, host)).encode())
        return ReplyReader(s).read()
    finally:
        s.close()


class Completeness(unittest.TestCase):
    """holders_complete says whether the service could look at every process."""

    def test_root_sees_every_process(self):
        with NodeService(dev_entries=["cu.usbserial-1420"]) as svc:
            pid = svc.hold("screen", "cu.usbserial-1420", uid=NOBODY if real_root() else None)
            data = facts(get("/api/nodes"))
            self.assertIs(data["holders_complete"], True)
            self.assertEqual(holders_of(data, "/dev/cu.usbserial-1420"),
                             [{"pid": pid, "command": "screen"}])
        svc.check_clean_exit(self)

    def test_another_user_sees_only_its_own_processes(self):
        if not real_root():
            self.skipTest("running the service as another user needs root of the machine")
        with NodeService(service_uid=NOBODY, dev_entries=["cu.usbserial-1420"]) as svc:
            # The root-owned holder (and the namespace's first process) cannot be inspected.
            svc.hold("screen", "cu.usbserial-1420")
            own = svc.hold("minicom", "cu.usbserial-1420", uid=NOBODY)
            data = facts(get("/api/nodes"))
            self.assertIs(data["holders_complete"], False)
            self.assertEqual(holders_of(data, "/dev/cu.usbserial-1420"),
                             [{"pid": own, "command": "minicom"}])
        svc.check_clean_exit(self)


if __name__ == "__main__":
    unittest.main()
