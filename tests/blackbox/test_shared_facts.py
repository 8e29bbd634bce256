"""/api/nodes off the service's loop: one collection of the facts shared by the requests that ask
about the same time, a file system that stops answering holding neither the replies nor the exit,
and requests refused before any collection starts.
"""

import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from harness import (
    HERE, LOCAL_ONLY, PORT, EventReader, NodeService, Service, connect, facts, fresh_nodes, get,
    ordered, request, sanitized)

# Loose bounds, for a shared machine and the sanitizers: what they tell apart is milliseconds from
# a hang.
PROMPT = 2.0 if sanitized() else 1.0


def timed(call):
    start = time.monotonic()
    result = call()
    return result, time.monotonic() - start


def threads_of(pid):
    with open("/proc/%d/status" % pid) as f:
        return int([line for line in f if line.startswith("Threads:")][0].split()[1])


class StalledMount(unittest.TestCase):
    """A file on a mount that has stopped answering, as on a dead sshfs: held by a process, or
    where a /dev entry links to."""

    def setUp(self):
        if not os.path.exists("/dev/fuse"):
            self.skipTest("no /dev/fuse here: the stalled mount needs FUSE")
        self.mountpoint = tempfile.mkdtemp(prefix="varnel-fuse-")
        self.held = os.path.join(self.mountpoint, "held")
        self.probes = []
        self.fuse = subprocess.Popen([sys.executable, os.path.join(HERE, "stalling_fuse.py"),
                                      self.mountpoint], stdout=subprocess.PIPE, text=True)
        self.addCleanup(self.end_fuse)
        if self.fuse.stdout.readline().strip() != "ready":
            self.skipTest("FUSE cannot be mounted in this namespace")

    def start_service(self, dev_entries):
        self.svc = NodeService(dev_entries=dev_entries).start()
        self.addCleanup(self.svc.stop)

    def end_fuse(self):
        # Ending the file system fails the calls that wait for it.
        self.fuse.kill()
        self.fuse.wait()
        self.fuse.stdout.close()
        for probe in self.probes:
            probe.wait()
        subprocess.run(["umount", "-l", self.mountpoint], check=False)
        os.rmdir(self.mountpoint)

    def stall(self):
        self.fuse.send_signal(signal.SIGUSR1)
        # The fixture holds status calls on the file indeed (and no signal ends them).
        self.probes.append(subprocess.Popen(["stat", self.held], stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        time.sleep(0.5)
        self.assertIsNone(self.probes[-1].poll())

    def stop_at_once(self):
        """SIGTERM ends the service and it is reaped: no thread of it is left waiting."""
        _, seconds = timed(self.svc.stop)
        self.assertLess(seconds, PROMPT)
        self.svc.check_clean_exit(self)

    def test_facts_and_health_answer_and_a_signal_ends_the_service_at_once(self):
        self.start_service(["cu.usbserial-1420"])
        self.svc.hold_file("sshfs-user", self.held)
        self.svc.hold("screen", "cu.usbserial-1420")
        self.stall()

        reply, seconds = timed(fresh_nodes)
        self.assertLess(seconds - 1.1, PROMPT)
        self.assertEqual([n["holders"][0]["command"] for n in facts(reply)["nodes"]], ["screen"])
        _, seconds = timed(lambda: self.assertEqual(get("/api/health").status, 200))
        self.assertLess(seconds, PROMPT)
        self.stop_at_once()

    def test_a_holder_stuck_on_the_mount_is_walked_and_the_service_still_ends(self):
        self.start_service(["cu.usbserial-1420"])
        # Holds a node and the file, and asks the mount for the file's status until that hangs.
        stuck = os.path.join(self.svc.bin, "stuck")
        with open(stuck, "w") as f:
            f.write("#!/bin/sh\nexec 3</dev/cu.usbserial-1420\n"
                    "while stat -L /proc/self/fd/0 >/dev/null 2>&1 3<&-; do :; done\n")
        os.chmod(stuck, 0o755)
        self.svc.programs["stuck"] = stuck
        self.svc.hold_file("stuck", self.held)
        self.addCleanup(self.fuse.kill)  # before the service's namespace is waited for
        self.stall()

        reply, seconds = timed(fresh_nodes)
        self.assertLess(seconds - 1.1, PROMPT)
        data = facts(reply)
        self.assertEqual([h["command"] for h in data["nodes"][0]["holders"]], ["stuck"])
        self.assertIs(data["holders_complete"], True)
        # The namespace lasts as long as the holder waits; the service alone is reaped at once.
        proc, self.svc.proc = self.svc.proc, None
        start = time.monotonic()
        proc.stdin.close()
        ready, _, _ = select.select([proc.stdout], [], [], 10)
        self.assertLess(time.monotonic() - start, PROMPT)
        self.assertEqual(proc.stdout.readline() if ready else "", "exit 0\n")
        self.fuse.kill()
        proc.stdin = None  # closed already: communicate() is not to flush it
        self.assertEqual(proc.communicate(timeout=30), ("", ""))

    def test_a_node_linking_into_the_mount_is_listed_by_its_own_status(self):
        self.start_service(["cu.usbserial-1420", "cu.fuse-link->" + self.held])
        link = os.path.join(self.svc.dev, "cu.fuse-link")
        born = os.lstat(link).st_ctime_ns // 1_000_000
        self.svc.hold("screen", "cu.usbserial-1420")
        # Opened through the link before the mount stalled: a holder the service cannot tell.
        self.svc.hold("sshfs-user", "cu.fuse-link")
        self.stall()

        reply, seconds = timed(fresh_nodes)
        self.assertLess(seconds - 1.1, PROMPT)
        data = facts(reply)
        self.assertEqual([n["path"] for n in data["nodes"]],
                         ["/dev/cu.fuse-link", "/dev/cu.usbserial-1420"])
        # The link's own time, where its target's would be 0; no holders, and the reply says
        # some may be missing.
        self.assertEqual(data["nodes"][0]["appeared_ms"], born)
        self.assertEqual([[h["command"] for h in n["holders"]] for n in data["nodes"]],
                         [[], ["screen"]])
        self.assertIs(data["holders_complete"], False)
        scan, seconds = timed(lambda: get("/api/scan"))
        self.assertLess(seconds, PROMPT)
        self.assertEqual([p["port_name"] for p in json.loads(scan.body)["data"]["serial_ports"]],
                         ["/dev/cu.fuse-link", "/dev/cu.usbserial-1420"])
        # The stream's facts keep up: a board plugged in meanwhile comes with its own.
        reader = EventReader()
        try:
            reader.next_event(timeout=PROMPT)
            open(os.path.join(self.svc.dev, "cu.usbmodem-2"), "w").close()
            _, data = reader.until(lambda d: d["added"] == ["/dev/cu.usbmodem-2"],
                                   timeout=PROMPT)[-1]
            self.assertEqual([n["path"] for n in data["facts"]["nodes"]],
                             ["/dev/cu.fuse-link", "/dev/cu.usbmodem-2", "/dev/cu.usbserial-1420"])
        finally:
            reader.close()
        self.stop_at_once()


    def test_a_link_into_the_mount_made_after_it_stalled_holds_nothing(self):
        self.start_service(["cu.usbserial-1420"])
        self.stall()
        # The watch for opens is set on what the link leads to only inside /dev: following it
        # here would wait on the mount, on the service's loop.
        os.symlink(self.held, os.path.join(self.svc.dev, "cu.late-link"))
        time.sleep(0.2)
        _, seconds = timed(lambda: self.assertEqual(get("/api/health").status, 200))
        self.assertLess(seconds, PROMPT)
        reply, seconds = timed(lambda: get("/api/nodes"))
        self.assertLess(seconds, PROMPT)
        self.assertEqual([n["path"] for n in facts(reply)["nodes"]],
                         ["/dev/cu.late-link", "/dev/cu.usbserial-1420"])
        self.stop_at_once()


class Refused(unittest.TestCase):
    """What is not this machine's own page, or not GET or HEAD, is refused before any collection:
    the service's worker thread, which starts with the first collection, never starts."""

    ELSEWHERE = 403
    METHOD = 405
    CASES = [
        ("a page on another loopback port", "GET", "/api/nodes",
         {"Origin": "http://localhost:3000", "Sec-Fetch-Site": "same-site"}, ELSEWHERE),
        ("no-cors from a site", "GET", "/api/nodes",
         {"Origin": "https://evil.example", "Sec-Fetch-Site": "cross-site"}, ELSEWHERE),
        ("a saved HTML file", "GET", "/api/nodes", {"Origin": "null"}, ELSEWHERE),
        ("cross-site without an Origin", "GET", "/api/nodes", {"Sec-Fetch-Site": "cross-site"},
         ELSEWHERE),
        ("a preflight", "OPTIONS", "/api/nodes",
         {"Origin": "http://localhost:8080", "Access-Control-Request-Method": "GET"}, ELSEWHERE),
        ("absolute form naming another host", "GET", "http://evil.example/api/nodes",
         {"Host": "localhost"}, ELSEWHERE),
        ("POST", "POST", "/api/nodes", {"Content-Length": "0"}, METHOD),
        ("DELETE", "DELETE", "/api/nodes", {}, METHOD),
        ("OPTIONS", "OPTIONS", "/api/nodes", {}, METHOD),
    ]

    def test_refused_with_no_collection_then_the_page_and_tools_are_answered(self):
        with Service(dev_entries=["cu.usbserial-1420"]) as svc:
            for name, method, target, headers, status in self.CASES:
                with self.subTest(name):
                    reply = request(method, target, headers)
                    self.assertEqual(reply.status, status, reply.body)
                    self.assertIsNone(reply.header("Access-Control-Allow-Origin"))
                    envelope = ordered(reply.body)
                    self.assertEqual(envelope[0], ("success", False))
                    if status == self.ELSEWHERE:
                        self.assertEqual(envelope[1], ("error", LOCAL_ONLY))
                    else:
                        self.assertEqual(reply.header("Allow"), "GET, HEAD")
            self.assertEqual(threads_of(svc.pid()), 1)

            page = {"Origin": "http://localhost:%d" % PORT, "Sec-Fetch-Site": "same-origin"}
            for headers in (page, {"Sec-Fetch-Site": "none"}, {}):
                with self.subTest(headers=headers):
                    facts(request("GET", "/api/nodes", headers))
            self.assertEqual(request("HEAD", "/api/nodes").status, 200)
            facts(request("GET", "http://127.0.0.1:%d/api/nodes" % PORT, {"Host": "evil.example"}))
            self.assertEqual(threads_of(svc.pid()), 2)


class FourLoops(unittest.TestCase):
    """Four clients asking for the facts in loops, with a few hundred descriptors to look at: the
    replies share collections, and health is answered meanwhile."""

    def test_health_answers_while_four_clients_loop(self):
        with NodeService(dev_entries=["cu.usbserial-1420", "tty.usbserial-1420"]) as svc:
            svc.hold("screen", "cu.usbserial-1420")
            idle = [connect() for _ in range(300)]  # descriptors of the service's own
            stop = threading.Event()
            replies = []

            def loop():
                while not stop.is_set():
                    replies.append(get("/api/nodes").status)

            loops = [threading.Thread(target=loop) for _ in range(4)]
            for t in loops:
                t.start()
            try:
                waits = []
                for _ in range(20):
                    _, seconds = timed(lambda: get("/api/health"))
                    waits.append(seconds)
                    time.sleep(0.05)
            finally:
                stop.set()
                for t in loops:
                    t.join()
                for s in idle:
                    s.close()
            self.assertEqual(set(replies), {200})
            self.assertLess(max(waits), PROMPT)
        svc.check_clean_exit(self)


if __name__ == "__main__":
    unittest.main()
