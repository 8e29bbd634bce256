"""/api/nodes of the built binary: which processes hold a fixture node and when it appeared,
and the reply kept to this machine's own page (loopback peers, a local Host, no cross-origin
header).

The service and the holders run in a private PID namespace of their own (process_namespace.py),
so that the service inspects only processes the test made: the holders are copies of `sleep`
named like the programs that hold serial ports, each with the fixture node open as its stdin.
"""

import json
import os
import shutil
import socket
import subprocess
import sys
import time
import unittest

from harness import PORT, ReplyReader, Service, get, request, wait_for_port

HERE = os.path.dirname(os.path.abspath(__file__))
NOBODY = 65534
LOCAL_ONLY = "仅限本机访问"


def real_root():
    """Whether this is root of the machine, not of a user namespace: only then may the service
    run as another user."""
    with open("/proc/self/uid_map") as f:
        return os.geteuid() == 0 and f.read().split()[:3] == ["0", "0", "4294967295"]


class NodeService(Service):
    """A Service whose start also enters a private PID namespace, with the service and the holder
    processes as children of process_namespace.py; service_uid runs the service as that user."""

    def __init__(self, service_uid=None, **kwargs):
        super().__init__(**kwargs)
        self.service_uid = service_uid
        self.programs = {}
        # The holders and an unprivileged service must reach their programs and directories.
        os.chmod(self.tmp, 0o755)

    def start(self, wait=True):
        script = (
            'mount --bind /dev/null "$1/null" && mount --rbind "$1" /dev && '
            'cd "$2" && shift 2 && exec "$@"'
        )
        extra = [] if self.service_uid is None else [str(self.service_uid)]
        argv = ["unshare", "-p", "-f", "--mount-proc", "--", "sh", "-c", script, "sh", self.dev,
                self.work, sys.executable, os.path.join(HERE, "process_namespace.py"),
                os.environ["VARNEL_BINARY"]] + extra
        env = dict(os.environ, PATH=self.path_env)
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, env=env)
        self.proc.stdout.readline()  # the service's pid: it has started
        if wait:
            wait_for_port(self.proc)
        return self

    def stop(self):
        """Ends the namespace; exit_status and stderr are the service's."""
        if self.proc:
            out, err = self.proc.communicate(timeout=30)
            last = out.split()
            self.exit_status = int(last[-1]) if last[-2:-1] == ["exit"] else None
            self.stderr = err
        self.proc = None

    def check_clean_exit(self, test):
        """A clean stop: status 0 (a sanitizer's report would make it another) and no output."""
        test.assertEqual((self.exit_status, self.stderr), (0, ""))

    def _ask(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def hold(self, program, node, uid=None):
        """Starts `program` (a copy of sleep under that name) with /dev/<node> open; its pid as
        the service sees it."""
        return self.hold_file(program, "/dev/" + node, uid)

    def hold_file(self, program, path, uid=None):
        """Starts `program` with the file at path open; its pid as the service sees it."""
        copy = self.programs.get(program)
        if copy is None:
            copy = os.path.join(self.bin, program)
            shutil.copy(shutil.which("sleep"), copy)
            self.programs[program] = copy
        words = ["hold", copy, path] + ([str(uid)] if uid is not None else [])
        return int(self._ask(" ".join(words)))

    def release(self, pid):
        assert self._ask("release %d" % pid) == "ok"


def ordered(body):
    """The envelope with each object as a list of (key, value) pairs, in the reply's order."""
    return json.loads(body, object_pairs_hook=list)


def facts(reply):
    """The data of a successful /api/nodes reply as plain dicts, after checking its headers."""
    assert reply.status == 200, (reply.status, reply.body)
    assert reply.header("Content-Type") == "application/json", reply.headers
    assert reply.header("Access-Control-Allow-Origin") is None, reply.headers
    envelope = json.loads(reply.body)
    assert envelope["success"] is True, reply.body
    return envelope["data"]


# Requests within a second share one collection of the facts.
SHARING_SECONDS = 1.0


def fresh_nodes():
    """/api/nodes once the facts collected before the caller's last change have aged out."""
    time.sleep(SHARING_SECONDS + 0.1)
    return get("/api/nodes")


def holders_of(data, path):
    for node in data["nodes"]:
        if node["path"] == path:
            return node["holders"]
    raise AssertionError("%s not in %s" % (path, data))



class SharedService(unittest.TestCase):
    """One NodeService, made by make_service(), for every test of a class; the service must
    exit cleanly once they are done."""

    @classmethod
    def make_service(cls):
        raise NotImplementedError

    @classmethod
    def setUpClass(cls):
        cls.svc = cls.make_service().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.svc.tmp, ignore_errors=True)
        cls.svc.check_clean_exit(cls())

class Holders(SharedService):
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
            self.assertEqual([k for k, _ in envelope[1][1]], ["nodes", "holders_complete"])
            held = envelope[1][1][0][1][1]
            self.assertEqual([k for k, _ in held], ["path", "appeared_ms", "holders"])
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


class LocalOnly(SharedService):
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
