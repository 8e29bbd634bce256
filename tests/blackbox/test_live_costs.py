"""What the device directory's churn and a busy port cost the service while a stream listens:
a holder walk only when the serial listing changed, and at most one per period for a program
that opens and closes a port in a loop. The service runs in a private PID namespace with one
process holding many descriptors, so that every walk is slow enough to be counted in CPU time.
"""

import os
import socket
import threading
import time
import unittest

import harness
from harness import NodeService, PORT, ServiceTestCase, get

CROWD = 20000
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def host_pid_of(binary):
    """The pid, outside its namespace, of the one process running binary."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                if os.readlink("/proc/%s/exe" % entry) == os.path.realpath(binary):
                    found.append(int(entry))
            except OSError:
                pass
    assert len(found) == 1, found
    return found[0]


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS


class Stream:
    """An /api/events reader that takes everything sent, in a thread of its own."""

    def __init__(self):
        self.sock = socket.create_connection(("127.0.0.1", PORT))
        self.sock.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        try:
            while self.sock.recv(65536):
                pass
        except OSError:
            pass

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self.sock.close()
        self.thread.join(5)


class HolderWalks(ServiceTestCase):
    @classmethod
    def make_service(cls):
        return NodeService(dev_entries=["cu.usbserial-1420", "tty.usbserial-1420"])

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.svc._ask("crowd %d" % CROWD)
        cls.pid = host_pid_of(os.environ["VARNEL_BINARY"])

    def walk_seconds(self):
        """The CPU time of one holder walk, taken from a request after a change."""
        node = os.path.join(self.svc.dev, "cu.usbserial-1420")
        before = cpu_seconds(self.pid)
        for _ in range(5):
            os.close(os.open(node, os.O_RDONLY))
            get("/api/nodes")
        return (cpu_seconds(self.pid) - before) / 5

    def test_churn_of_other_entries_walks_nothing(self):
        walk = self.walk_seconds()
        self.assertGreater(walk, 0.005, "a walk too cheap to tell anything")
        stream = Stream()
        try:
            time.sleep(0.5)
            before = cpu_seconds(self.pid)
            # A Mac's terminals: a /dev/ttysNNN made and removed for each.
            for i in range(100):
                path = os.path.join(self.svc.dev, "ttys%03d" % i)
                open(path, "w").close()
                time.sleep(0.01)
                os.unlink(path)
                time.sleep(0.01)
            spent = cpu_seconds(self.pid) - before
        finally:
            stream.close()
        # Each churn walking the holders would cost 100 walks or more.
        self.assertLess(spent, 10 * walk + 0.05, "walk %.3f s" % walk)

    def test_a_port_opened_in_a_loop_costs_under_a_tenth_of_a_core(self):
        walk = self.walk_seconds()
        node = os.path.join(self.svc.dev, "cu.usbserial-1420")
        stream = Stream()
        try:
            time.sleep(0.5)
            before = cpu_seconds(self.pid)
            started = time.monotonic()
            while time.monotonic() - started < 5:
                os.close(os.open(node, os.O_RDONLY))
                time.sleep(0.001)
            spent = cpu_seconds(self.pid) - before
            elapsed = time.monotonic() - started
        finally:
            stream.close()
        # One walk per two-second period at most, and the loop's own wakes.
        walks = elapsed / 2 + 2
        self.assertLess(spent, 1.5 * walks * walk + 0.03 * elapsed,
                        "walk %.3f s, spent %.2f s" % (walk, spent))
        if not harness.sanitized():
            self.assertLess(spent / elapsed, 0.1, "walk %.3f s, spent %.2f s" % (walk, spent))


if __name__ == "__main__":
    unittest.main()
