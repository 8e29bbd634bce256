"""varnelctl, the command line, run as a user would beside the service (or without it): each
run in a private mount namespace of its own with the same fixture directory over /dev as the
service's, so that both see the same nodes. Holders are copies of `sleep` named like terminal
programs, with a fixture node open as their standard input.
"""

import json
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import sysfs_fixture
from harness import BINARY, NOBODY, PORT, Service, get, make_dev_entry, real_root, wait_for

CTL = os.environ.get("VARNELCTL_BINARY") or os.path.join(os.path.dirname(BINARY), "varnelctl")
USAGE = 64
# Runs the rest of its arguments with the fixtures ($1) over /dev and ($2) over /sys, as the
# service sees them; a user id ($3, or "-") runs them as that user, after the mounts.
FENCE = (
    'mount --bind /dev/null "$1/null" && mount --rbind "$1" /dev && mount --rbind "$2" /sys && '
    'user=$3 && shift 3 && '
    'if [ "$user" = - ]; then exec "$@"; fi; '
    'exec setpriv --reuid "$user" --regid "$user" --clear-groups "$@"'
)
SERIAL_OPEN = re.compile(r'open\w*\(.*"[^"]*/(cu|tty)\.[^"]*"')


def run_on_desk(svc, args):
    """varnelctl as the service svc sees the machine: its fixture /dev and /sys in their
    places."""
    return subprocess.run(["unshare", "-m", "--", "sh", "-c", FENCE, "sh", svc.dev, svc.sys,
                           "-", CTL] + args, capture_output=True, text=True, timeout=10)

# Appear in this order, a little apart, so that the newest is known.
BOARDS = ["cu.Bluetooth-Incoming-Port", "tty.Bluetooth-Incoming-Port", "cu.usbserial-A50285BI",
          "tty.usbserial-A50285BI", "cu.usbmodem14101", "tty.usbmodem14101", "cu.usbmodem14103"]
BLUETOOTH = ["cu.Bluetooth-Incoming-Port", "tty.Bluetooth-Incoming-Port", "cu.JBL-Flip-SPPDev"]


class Fixture:
    """A device directory, the service over it when asked, and holders of its nodes."""

    def __init__(self, entries=(), service=False, service_uid=None):
        self.svc = Service()
        self.dev = self.svc.dev
        os.chmod(self.svc.tmp, 0o755)
        for name in entries:
            make_dev_entry(self.dev, name)
            time.sleep(0.012)  # beyond the coarse clock's tick
        self.holders = []
        self.procs = []
        self.service_uid = service_uid
        if service:
            self.start_service()

    def start_service(self):
        svc = self.svc
        if self.service_uid is not None:
            svc.path_env = os.environ.get("PATH", "")
            argv = ["setpriv", "--reuid", str(self.service_uid), "--regid", str(self.service_uid),
                    "--clear-groups", BINARY]
            script = svc.mount_script() + 'cd "$2" && shift 2 && exec "$@"'
            svc.proc = subprocess.Popen(["unshare", "-m", "--", "sh", "-c", script, "sh", svc.dev,
                                         svc.work] + argv, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE)
            from harness import wait_for_port
            wait_for_port(svc.proc)
        else:
            svc.start()

    def hold(self, program, node):
        """Starts `program` (a copy of the shell under that name) that opens /dev/<node> itself
        and waits on a pipe, so that whoever sees the node opened sees that program."""
        path = os.path.join(self.svc.bin, program)
        if not os.path.exists(path):
            shutil.copy(shutil.which("dash") or shutil.which("sh"), path)
        holder = subprocess.Popen([path, "-c", 'exec 3<"$0" && echo ok && read -r line',
                                   os.path.join(self.dev, node)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        assert holder.stdout.readline() == b"ok\n"
        self.holders.append(holder)
        return holder.pid

    def release(self, pid):
        for holder in self.holders:
            if holder.pid == pid:
                holder.kill()
                holder.communicate()

    def argv(self, args, user=None, strace_log=None):
        command = [CTL] + list(args)
        if strace_log:
            command = ["strace", "-f", "-qq", "-e", "trace=open,openat,openat2,creat",
                       "-o", strace_log] + command
        return ["unshare", "-m", "--", "sh", "-c", FENCE, "sh", self.dev, self.svc.sys,
                "-" if user is None else str(user)] + command

    def run(self, args, user=None, timeout=10, strace_log=None, env=None):
        return subprocess.run(self.argv(args, user, strace_log), capture_output=True, text=True,
                              timeout=timeout, env=dict(os.environ, **(env or {})))

    def popen(self, args, strace_log=None):
        proc = subprocess.Popen(self.argv(args, strace_log=strace_log), stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        self.procs.append(proc)
        return proc

    def close(self):
        # A run a failed test left behind; strace takes its child along.
        for proc in self.procs:
            if proc.poll() is None:
                proc.kill()
            proc.communicate()
        for holder in self.holders:
            holder.kill()
            holder.communicate()
        self.svc.stop()
        shutil.rmtree(self.svc.tmp, ignore_errors=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def started_waiting(proc, timeout=10.0, pid=None):
    """Waits until varnelctl (the namespace's shell exec'd into it: the pid is its own, unless
    given) blocks in poll, its first scan done, so that what the test makes next is news to it."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open("/proc/%d/wchan" % (pid or proc.pid)) as f:
                if "poll" in f.read():
                    return
        except OSError:
            pass
        time.sleep(0.01)
    raise AssertionError("varnelctl never waited")


def strace_child(proc, timeout=10.0):
    """The pid of varnelctl among the descendants of proc (strace, once the shell exec'd it)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        pids = [proc.pid]
        while pids:
            pid = pids.pop()
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    if f.read().split(b"\0")[0] == CTL.encode():
                        return pid
                with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                    pids += [int(child) for child in f.read().split()]
            except OSError:
                pass
        time.sleep(0.01)
    raise AssertionError("strace started no varnelctl")


def read_line(proc, timeout=5.0):
    """The next line of the process's output, or None when none came in time."""
    ready, _, _ = select.select([proc.stdout], [], [], timeout)
    if not ready:
        return None
    return proc.stdout.readline()


class Verbs(unittest.TestCase):
    """(verb, arguments, fixture, holders) against (standard output, exit status), the same
    with the service running and without it."""

    CASES = [
        # name, args, entries, held nodes, stdout ({pid} for the holder's), status
        ("latest", ["latest"], BOARDS, [], "/dev/cu.usbmodem14101\n", 0),
        ("latest of none", ["latest"], [], [], "", 1),
        ("latest never Bluetooth", ["latest"], BLUETOOTH, [], "", 1),
        ("who holds it", ["who", "/dev/cu.usbserial-A50285BI"], BOARDS,
         ["cu.usbserial-A50285BI"], "{pid} screen /dev/cu.usbserial-A50285BI\n", 0),
        ("who holds the twin", ["who", "usbserial-A50285BI"], BOARDS,
         ["tty.usbserial-A50285BI"], "{pid} screen /dev/tty.usbserial-A50285BI\n", 0),
        ("who holds nothing", ["who", "cu.usbmodem14101"], BOARDS, [], "", 1),
        ("who of no node", ["who", "/dev/cu.nothing"], BOARDS, [], "", 1),
        ("wait for one there", ["wait", "--match", "*A50285BI"], BOARDS, [],
         "/dev/cu.usbserial-A50285BI\n", 0),
        ("wait: interfaces count once", ["wait", "--match", "*usbmodem*"], BOARDS, [],
         "/dev/cu.usbmodem14101\n", 0),
        ("wait for one of two there", ["wait"], BOARDS, [], "", 2),
        ("wait for a new one, none comes", ["wait", "--new", "--timeout", "0.3"], BOARDS, [], "",
         3),
        ("wait: no Bluetooth", ["wait", "--timeout", "0.2"], BLUETOOTH, [], "", 3),
    ]

    def check_cases(self, service):
        for name, args, entries, held, stdout, status in self.CASES:
            with self.subTest(name, service=service), Fixture(entries, service=service) as fx:
                pids = [fx.hold("screen", node) for node in held]
                result = fx.run(args)
                expected = stdout.format(pid=pids[0] if pids else 0)
                self.assertEqual((result.stdout, result.returncode), (expected, status),
                                 result.stderr)
                if status != 0:
                    self.assertTrue(result.stderr.startswith("varnelctl: "), result.stderr)

    def test_with_the_service(self):
        self.check_cases(service=True)

    def test_without_the_service(self):
        self.check_cases(service=False)

    def test_list_newest_first_and_as_json(self):
        for service in (True, False):
            with self.subTest(service=service), Fixture(BOARDS, service=service) as fx:
                pid = fx.hold("picocom", "cu.usbserial-A50285BI")
                result = fx.run(["list"])
                self.assertEqual(result.returncode, 0, result.stderr)
                rows = [re.split(r"\s{2,}", line) for line in result.stdout.splitlines()]
                # No USB device known behind a fixture node: its product is a guess from its
                # name, its VID:PID and serial unknown.
                self.assertEqual(rows, [
                    ["/dev/cu.usbmodem14101", "/dev/cu.usbmodem14103,/dev/tty.usbmodem14101",
                     "usbmodem14101 (guess)", "-", "-", rows[0][5], "-",
                     "changes with the USB socket"],
                    ["/dev/cu.usbserial-A50285BI", "/dev/tty.usbserial-A50285BI",
                     "usbserial-A50285BI (guess)", "-", "-", rows[1][5], "picocom (pid %d)" % pid,
                     "stable name"],
                    ["/dev/cu.Bluetooth-Incoming-Port", "/dev/tty.Bluetooth-Incoming-Port",
                     "Bluetooth-Incoming-Port", "-", "-", rows[2][5], "-", "built-in"],
                ])
                for row in rows:
                    self.assertRegex(row[5], r"^(just now|\d+ s ago)$")
                self.assertNotIn("\x1b", result.stdout)  # no colour off a terminal

                listed = json.loads(fx.run(["list", "--json"]).stdout)
                self.assertEqual([d["path"] for d in listed["devices"]],
                                 ["/dev/cu.usbmodem14101", "/dev/cu.usbserial-A50285BI",
                                  "/dev/cu.Bluetooth-Incoming-Port"])
                self.assertEqual(listed["devices"][1]["holders"],
                                 [{"pid": pid, "command": "picocom"}])
                self.assertIsInstance(listed["devices"][0]["appeared_ms"], int)

    def test_who_gives_a_kill_hint(self):
        with Fixture(BOARDS) as fx:
            pid = fx.hold("screen", "cu.usbserial-A50285BI")
            result = fx.run(["who", "cu.usbserial-A50285BI"])
            self.assertIn("kill %d" % pid, result.stderr)

    def test_wait_for_a_new_board(self):
        for service in (True, False):
            with self.subTest(service=service), Fixture(BOARDS, service=service) as fx:
                proc = fx.popen(["wait", "--new", "--settle", "200", "--timeout", "10"])
                started_waiting(proc)
                for name in ("cu.usbserial-1420", "tty.usbserial-1420"):
                    make_dev_entry(fx.dev, name)
                out, err = proc.communicate(timeout=10)
                self.assertEqual((out, proc.returncode), ("/dev/cu.usbserial-1420\n", 0), err)

    def test_two_new_boards_are_both_listed_none_picked(self):
        with Fixture(BOARDS) as fx:
            proc = fx.popen(["wait", "--new", "--settle", "300", "--timeout", "10"])
            started_waiting(proc)
            make_dev_entry(fx.dev, "cu.usbserial-1420")
            make_dev_entry(fx.dev, "cu.usbserial-1430")
            out, err = proc.communicate(timeout=10)
            self.assertEqual((out, proc.returncode), ("", 2), err)
            self.assertIn("/dev/cu.usbserial-1420", err)
            self.assertIn("/dev/cu.usbserial-1430", err)

    def test_a_board_plugged_again_is_new(self):
        with Fixture(BOARDS) as fx:
            proc = fx.popen(["wait", "--new", "--match", "*A50285BI", "--settle", "100",
                             "--timeout", "10"])
            started_waiting(proc)
            for name in ("cu.usbserial-A50285BI", "tty.usbserial-A50285BI"):
                os.unlink(os.path.join(fx.dev, name))
            time.sleep(0.5)  # seen gone
            make_dev_entry(fx.dev, "cu.usbserial-A50285BI")
            out, err = proc.communicate(timeout=10)
            self.assertEqual((out, proc.returncode), ("/dev/cu.usbserial-A50285BI\n", 0), err)

    def test_ctrl_c_ends_a_wait_at_once(self):
        with Fixture(BOARDS) as fx:
            proc = fx.popen(["wait", "--new"])
            started_waiting(proc)
            started = time.monotonic()
            # The namespace's shell has exec'd into varnelctl: the pid is its own.
            proc.send_signal(signal.SIGINT)
            proc.communicate(timeout=5)
            self.assertEqual(proc.returncode, 130)
            self.assertLess(time.monotonic() - started, 1.0)


class LinuxBoards(unittest.TestCase):
    """The desk of Linux boards of the sysfs fixture, seen by varnelctl as the service sees it
    (its /dev and its /sys), through the service and by itself: each board's identity in list,
    the board in its bootloader after the list, --match by VID:PID, and latest, wait and who on
    the kernel's own port names."""

    def test_identity_match_and_the_kernels_names(self):
        svc = Service(sys_tree=sysfs_fixture.BOARDS)
        try:
            # The CP2102 plugged last: its node made again, a little later than the others.
            time.sleep(0.012)
            os.unlink(os.path.join(svc.dev, "ttyUSB3"))
            open(os.path.join(svc.dev, "ttyUSB3"), "w").close()
            holder = os.path.join(svc.bin, "screen")
            shutil.copy(shutil.which("dash") or shutil.which("sh"), holder)
            held = subprocess.Popen([holder, "-c", 'exec 3<"$0" && echo ok && read -r line',
                                     os.path.join(svc.dev, "ttyUSB2")], stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE)
            self.assertEqual(held.stdout.readline(), b"ok\n")
            for service in svc.running_then_stopped():
                with self.subTest(service=service):
                    listed = run_on_desk(svc, ["list"])
                    self.assertEqual(listed.returncode, 0, listed.stderr)
                    lines = listed.stdout.splitlines()
                    rows = {row[0]: row for row in (re.split(r"\s{2,}", line) for line in lines
                                                     if not line.startswith("no port:"))}
                    self.assertEqual(rows["/dev/ttyUSB3"][1:5],
                                     ["-", "CP2102 USB to UART Bridge Controller", "10c4:ea60",
                                      "0001"])
                    # The FT2232H's two channels are one board, held through its second.
                    self.assertEqual(rows["/dev/ttyUSB1"][1:5],
                                     ["/dev/ttyUSB2", "Dual RS232-HS", "0403:6010", "-"])
                    self.assertEqual(rows["/dev/ttyUSB1"][6], "screen (pid %d)" % held.pid)
                    self.assertEqual(rows["/dev/ttyS0"][2:5], ["ttyS0 (guess)", "-", "-"])
                    self.assertEqual(lines[-1],
                                     "no port: 2e8a:0003 RP2 Boot, serial E0C9125B0D9B, at 1-8: "
                                     "in its bootloader, no serial port (a drive appears)")

                    document = json.loads(run_on_desk(svc, ["list", "--json"]).stdout)
                    device = [d for d in document["devices"] if d["path"] == "/dev/ttyUSB3"][0]
                    self.assertEqual((device["usb"]["vid"], device["usb"]["serial"],
                                      device["identity"]["name"], device["board"]),
                                     (0x10c4, "0001", "Silicon Labs CP210x", "usb:1-3"))
                    self.assertEqual([(d["vid"], d["reason"])
                                      for d in document["usb_without_port"]],
                                     [(0x2e8a, "bootloader")])

                    for args, out, status in [
                            (["latest"], "/dev/ttyUSB3\n", 0),
                            (["wait", "--match", "10C4:EA60"], "/dev/ttyUSB3\n", 0),
                            (["wait", "--match", "Espressif"], "/dev/ttyACM1\n", 0),
                            (["wait", "--match", "0403:*"], "", 2),  # an FT232R and the FT2232H
                            (["who", "/dev/ttyUSB2"], "%d screen /dev/ttyUSB2\n" % held.pid, 0),
                            (["who", "ttyUSB2"], "%d screen /dev/ttyUSB2\n" % held.pid, 0),
                            # who names one node and its cu./tty. twin, not a board's others.
                            (["who", "ttyUSB1"], "", 1)]:
                        result = run_on_desk(svc, args)
                        self.assertEqual((result.stdout, result.returncode), (out, status),
                                         (args, result.stderr))
            held.kill()
            held.communicate()
        finally:
            svc.stop()
            shutil.rmtree(svc.tmp, ignore_errors=True)


class Watch(unittest.TestCase):
    def test_lines_for_plugs_unplugs_renames_and_a_holder(self):
        # By itself, as text and as JSON; and following the service's stream.
        for json_lines, service in ((False, False), (True, False), (False, True)):
            with self.subTest(json=json_lines, service=service), \
                    Fixture(["cu.usbmodem1"], service=service) as fx:
                proc = fx.popen(["watch"] + (["--json"] if json_lines else []))
                started_waiting(proc)

                def fd_links():
                    fds = os.listdir("/proc/%d/fd" % proc.pid)
                    return [os.readlink("/proc/%d/fd/%s" % (proc.pid, fd)) for fd in fds]
                # Waiting for the refusal of a service that is not there is a wait in poll too:
                # by itself, it has given up the socket once it watches the directory.
                wait_for(lambda: any("inotify" in l for l in fd_links()) != service, 5)
                links = fd_links()
                # With the service it reads the stream, and watches nothing itself.
                self.assertEqual(any(l.startswith("socket:") for l in links), service, links)
                self.assertEqual(any("inotify" in l for l in links), not service, links)
                dev = fx.dev
                held = {}

                def plug():
                    make_dev_entry(dev, "cu.usbserial-1420")
                    make_dev_entry(dev, "tty.usbserial-1420")

                def unplug():
                    os.unlink(os.path.join(dev, "tty.usbserial-1420"))
                    os.unlink(os.path.join(dev, "cu.usbserial-1420"))

                steps = [
                    (plug, "appeared /dev/cu.usbserial-1420"),
                    (lambda: held.update(pid=fx.hold("screen", "cu.usbserial-1420")),
                     "held /dev/cu.usbserial-1420 screen (pid {pid})"),
                    (lambda: fx.release(held["pid"]),
                     "freed /dev/cu.usbserial-1420 screen (pid {pid})"),
                    (lambda: os.rename(os.path.join(dev, "cu.usbmodem1"),
                                       os.path.join(dev, "cu.usbmodem2")),
                     "moved /dev/cu.usbmodem1 -> /dev/cu.usbmodem2"),
                    (unplug, "gone /dev/cu.usbserial-1420"),
                    # Back within 5 s: the same board again.
                    (plug, "moved /dev/cu.usbserial-1420 -> /dev/cu.usbserial-1420"),
                ]
                for action, expected in steps:
                    action()
                    line = read_line(proc)
                    self.assertIsNotNone(line, "no line after: " + expected)
                    expected = expected.format(pid=held.get("pid"))
                    if json_lines:
                        event = json.loads(line)
                        words = expected.split(" ", 1)
                        self.assertEqual(event["event"], words[0])
                        self.assertTrue(words[1].startswith(event["path"]) or
                                        words[1].endswith(event["path"]), (event, expected))
                        self.assertIsInstance(event["at_ms"], int)
                    else:
                        self.assertEqual(line, expected + "\n")
                proc.send_signal(signal.SIGINT)
                _, err = proc.communicate(timeout=5)
                self.assertEqual(proc.returncode, 130)
                # What it started from, and how it looks, on standard error.
                self.assertTrue(err.startswith(
                    "varnelctl: watching 1 device (/dev/cu.usbmodem1) " +
                    ("through the service's stream" if service else "by looking at /dev") +
                    "; Ctrl-C ends it\n"), err)


class HoldersRightAfterAChange(unittest.TestCase):
    """A program that has just opened a port, or just ended, is told at once: by /api/nodes and
    by `who`, whether or not a stream listens (the facts are marked old by the open or close
    itself, and a request reads what the kernel noted before it answers)."""

    NODE = "cu.usbserial-1420"

    def holders_now(self, fx):
        """The holders /api/nodes names for the node, asked at once, and `who`'s exit status."""
        reply = get("/api/nodes", headers={"Host": "localhost"})
        data = json.loads(reply.body)["data"]
        holders = [h["command"] for n in data["nodes"] if n["path"] == "/dev/" + self.NODE
                   for h in n["holders"]]
        return holders, fx.run(["who", self.NODE]).returncode

    def test_open_and_exit_with_and_without_a_stream(self):
        for stream in (False, True):
            with self.subTest(stream=stream), \
                    Fixture([self.NODE, "tty.usbserial-1420"], service=True) as fx:
                reader = None
                if stream:
                    reader = socket.create_connection(("127.0.0.1", PORT))
                    reader.sendall(b"GET /api/events HTTP/1.1\r\nHost: localhost\r\n\r\n")
                    reader.recv(65536)
                try:
                    # Facts collected, so that an answer could come from them.
                    self.assertEqual(self.holders_now(fx), ([], 1))
                    for _ in range(3):
                        pid = fx.hold("screen", self.NODE)
                        self.assertEqual(self.holders_now(fx), (["screen"], 0), "opened")
                        fx.release(pid)
                        self.assertEqual(self.holders_now(fx), ([], 1), "exited")
                finally:
                    if reader:
                        reader.close()


class NeverOpensANode(unittest.TestCase):
    """Every verb under strace: no open of a cu. or tty. node, service up or down."""

    def test_every_verb(self):
        if shutil.which("strace") is None:
            self.fail("strace is missing (apt-get install strace)")
        runs = [["list"], ["list", "--json"], ["latest"], ["who", "cu.usbserial-A50285BI"],
                ["wait", "--match", "*A50285BI"], ["wait", "--new", "--timeout", "0.5"]]
        for service in (True, False):
            with Fixture(BOARDS, service=service) as fx:
                fx.hold("screen", "cu.usbserial-A50285BI")
                for args in runs + [["watch"]]:
                    with self.subTest(args=args, service=service):
                        log = os.path.join(fx.svc.tmp, "strace.log")
                        if args == ["watch"]:
                            proc = fx.popen(args, strace_log=log)
                            child = strace_child(proc)
                            started_waiting(proc, pid=child)
                            make_dev_entry(fx.dev, "cu.usbserial-1420")
                            self.assertEqual(read_line(proc), "appeared /dev/cu.usbserial-1420\n")
                            os.kill(child, signal.SIGINT)
                            proc.communicate(timeout=5)
                        else:
                            # LeakSanitizer cannot run under ptrace.
                            result = fx.run(args, strace_log=log,
                                            env={"ASAN_OPTIONS": "detect_leaks=0"})
                            self.assertIn(result.returncode, (0, 1, 3), result.stderr)
                        with open(log) as f:
                            trace = f.read()
                        self.assertIn("open", trace)  # the trace did record
                        self.assertEqual([l for l in trace.splitlines() if SERIAL_OPEN.search(l)],
                                         [])


class BadArguments(unittest.TestCase):
    CASES = [
        ([], "a verb is missing"),
        (["frob"], "unknown verb frob"),
        (["list", "--jsn"], "unknown option --jsn for list"),
        (["latest", "now"], "latest takes no operand now"),
        (["wait", "--timeout"], "--timeout needs a value"),
        (["wait", "--timeout", "soon"], "--timeout takes seconds, not soon"),
        (["wait", "--settle", "-5"], "--settle takes milliseconds (0 to 3600000), not -5"),
        (["who"], "who needs a PATH"),
        (["watch", "--new"], "unknown option --new for watch"),
    ]

    def test_exit_64_with_usage_on_stderr(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                result = subprocess.run([CTL] + args, capture_output=True, text=True, timeout=5)
                self.assertEqual((result.returncode, result.stdout), (USAGE, ""))
                first, rest = result.stderr.split("\n", 1)
                self.assertEqual(first, "varnelctl: " + message)
                self.assertTrue(rest.startswith("usage: varnelctl VERB"), rest)

    def test_help_and_version_on_stdout(self):
        for args, start in [(["--help"], "usage: varnelctl VERB"),
                            (["help", "who"], "usage: varnelctl who PATH"),
                            (["wait", "--help"], "usage: varnelctl wait [--new]"),
                            (["--version"], "varnelctl ")]:
            with self.subTest(args=args):
                result = subprocess.run([CTL] + args, capture_output=True, text=True, timeout=5)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertTrue(result.stdout.startswith(start), result.stdout)


class UnreadableDeviceDirectory(unittest.TestCase):
    """The service's own error text, exit 1, for every verb."""

    def test_same_error_as_the_service(self):
        if not real_root():
            self.skipTest("needs root of the machine, to run as another user")
        with Fixture(BOARDS, service=True, service_uid=NOBODY) as fx:
            os.chmod(fx.dev, 0)
            envelope = json.loads(get("/api/scan").body)
            self.assertFalse(envelope["success"])
            error = envelope["error"]
            self.assertEqual(error, "扫描设备失败: open /dev: permission denied")
            verbs = [["list"], ["list", "--json"], ["who", "cu.usbmodem14101"]]
            # Asking the service, as root; and scanning as the same user, service or none.
            for args in verbs:
                with self.subTest(args=args, asks="service"):
                    result = fx.run(args)
                    self.assertEqual((result.stdout, result.stderr, result.returncode),
                                     ("", "varnelctl: %s\n" % error, 1))
            fx.svc.stop()
            for args in verbs + [["latest"], ["wait"], ["wait", "--new"], ["watch"]]:
                with self.subTest(args=args, asks="none"):
                    result = fx.run(args, user=NOBODY)
                    self.assertEqual((result.stdout, result.stderr, result.returncode),
                                     ("", "varnelctl: %s\n" % error, 1))


# Names any local process may choose, as a node's name and as a holder's: a terminal takes each
# for a command (ECMA-48), or prints it as a name that does not exist.
HOSTILE = [
    ("OSC 0 title", b"\x1b]0;pwned\x07"),
    ("OSC 52 clipboard", b"\x1b]52;c;cm0gLXJmIH4K\x07"),
    ("CSI 2J", b"\x1b[2J"),
    ("BEL", b"ring\x07"),
    ("CR", b"a\rb"),
    ("DEL", b"x\x7fy"),
    ("C1 byte", b"\x9b2J"),
    ("invalid UTF-8", b"\xff\xfe"),
    ("255 bytes", b"n" * 252),
]


def well_formed(data):
    """The bytes as the service's JSON writer names them: each byte at which no well-formed
    UTF-8 sequence begins becomes U+FFFD."""
    out, i = [], 0
    while i < len(data):
        for length in (1, 2, 3, 4):
            try:
                out.append(data[i:i + length].decode("utf-8"))
                i += length
                break
            except UnicodeDecodeError:
                continue
        else:
            out.append("\ufffd")
            i += 1
    return "".join(out)


def terminal_commands(output):
    """What of output a terminal could take for a command: a C0 control other than our line
    feed, DEL, a C1 control, or bytes that are not UTF-8."""
    found = [b for b in output if (b < 0x20 and b != 0x0a) or b == 0x7f]
    try:
        text = output.decode("utf-8")
    except UnicodeDecodeError as e:
        return found + ["not UTF-8: %r" % output[max(0, e.start - 8):e.end + 8]]
    return found + [c for c in text if 0x80 <= ord(c) <= 0x9f]


def status_kib(pid, field):
    """A size of /proc/PID/status (VmHWM, VmPeak) in KiB, or 0 once the process is gone."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def run_bytes(argv, timeout=20):
    """Runs argv with its output as bytes: (status, stdout, stderr, seconds, the highest
    resident size seen in KiB, VmHWM, sampled every few milliseconds while it ran; unshare and
    the shell exec into varnelctl, so that the pid is its own)."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        started = time.monotonic()
        proc = subprocess.Popen(argv, stdout=out, stderr=err)
        peak = 0
        while proc.poll() is None:
            peak = max(peak, status_kib(proc.pid, "VmHWM"))
            if time.monotonic() - started > timeout:
                proc.kill()
                proc.wait()
                break
            time.sleep(0.005)
        elapsed = time.monotonic() - started
        out.seek(0)
        err.seek(0)
        return proc.returncode, out.read(), err.read(), elapsed, peak


class HostileNames(unittest.TestCase):
    """Each hostile name as a node's and as its holder's (a copy of the shell under that name:
    /proc/PID/comm keeps its first 15 bytes), x list, list --json, who, watch, watch --json, x
    the service up and down: no byte a terminal takes for a command, the names shown as visible
    escapes, and the JSON valid, naming the same paths and holders either way."""

    def nodes(self):
        return [os.fsdecode(b"cu." + name) for _, name in HOSTILE] + ["cu.usbserial-1420"]

    def check_clean(self, what, output):
        self.assertEqual(terminal_commands(output), [], "%s: %r" % (what, output))

    def test_every_verb_with_the_service_and_without(self):
        listed = {}
        for service in (False, True):
            with self.subTest(service=service), Fixture(self.nodes(), service=service) as fx:
                pids = {}
                for what, name in HOSTILE:
                    pids[what] = fx.hold(os.fsdecode(name), os.fsdecode(b"cu." + name))
                status, out, err, _, _ = run_bytes(fx.argv(["list"]))
                self.assertEqual(status, 0, err)
                self.check_clean("list", out)
                self.check_clean("list's messages", err)
                self.assertIn(b"/dev/cu.\\x1b]0;pwned\\x07", out)
                self.assertIn(b"\\x1b[2J (pid %d)" % pids["CSI 2J"], out)

                status, out, err, _, _ = run_bytes(fx.argv(["list", "--json"]))
                self.check_clean("list --json", out)
                document = json.loads(out.decode("utf-8"))
                holders = {d["path"]: [h["command"] for h in d["holders"]]
                           for d in document["devices"]}
                for what, name in HOSTILE:
                    path = well_formed(b"/dev/cu." + name)
                    self.assertIn(path, holders, what)
                    self.assertEqual(holders[path], [well_formed(name[:15])], what)
                listed[service] = sorted((d["path"], d["nodes"], d["description"],
                                          [h["command"] for h in d["holders"]])
                                         for d in document["devices"])

                for what, name in HOSTILE:
                    status, out, err, _, _ = run_bytes(fx.argv(["who", b"/dev/cu." + name]))
                    self.assertEqual(status, 0, (what, err))
                    self.check_clean("who " + what, out)
                    self.check_clean("who's messages " + what, err)
                    self.assertEqual(out.count(b"\n"), 1, (what, out))
                    self.assertTrue(out.startswith(b"%d " % pids[what]), (what, out))
                # Not found: the argument is quoted back, visibly.
                status, out, err, _, _ = run_bytes(fx.argv(["who", b"\x1b]0;gone\x07"]))
                self.assertEqual((status, out), (1, b""))
                self.check_clean("who of no node", err)
                self.assertIn(b"\\x1b]0;gone\\x07", err)

                for args in (["watch"], ["watch", "--json"]):
                    proc = subprocess.Popen(fx.argv(args), stdout=subprocess.PIPE,
                                            stderr=subprocess.PIPE)
                    fx.procs.append(proc)
                    started_waiting(proc)
                    # Where the watch starts is no news: the first line is the plug.
                    make_dev_entry(fx.dev, "cu.usbserial-9999")
                    first = read_line(proc)
                    self.assertIsNotNone(first, args)
                    self.assertIn(b"/dev/cu.usbserial-9999", first, args)
                    self.assertNotIn(b"moved", first, args)
                    for what, name in HOSTILE:
                        make_dev_entry(fx.dev, os.fsdecode((b"cu.+" + name)[:255]))
                        line = read_line(proc)
                        self.assertIsNotNone(line, (args, what))
                        self.check_clean("%s: %s" % (args, what), line)
                        if args == ["watch", "--json"]:
                            # Under load a line about a node before it may come first (seen
                            # once in a few full runs on two busy cores); each must be clean.
                            path = well_formed(b"/dev/" + (b"cu.+" + name)[:255])
                            seen = [json.loads(line.decode("utf-8"))["path"]]
                            while seen[-1] != path and len(seen) < 4:
                                line = read_line(proc)
                                self.assertIsNotNone(line, (args, what, seen))
                                self.check_clean("%s: %s" % (args, what), line)
                                seen.append(json.loads(line.decode("utf-8"))["path"])
                            self.assertEqual(seen[-1], path, (what, seen))
                    # Gone, for the service too, before the next watch starts.
                    for name in [b"usbserial-9999"] + [(b"+" + n)[:252] for _, n in HOSTILE]:
                        os.unlink(os.path.join(fx.dev, os.fsdecode(b"cu." + name)))
                        line = read_line(proc)
                        self.assertIsNotNone(line, args)
                        self.check_clean("%s: gone" % args, line)
                    proc.send_signal(signal.SIGINT)
                    out, err = proc.communicate(timeout=5)
                    self.check_clean("%s after" % args, out)
                    self.check_clean("%s's messages" % args, err)
        self.assertEqual(listed[False], listed[True],
                         "the same paths and holders with the service and without")


class FakeService:
    """Something that answers on the service's port before the service does, each connection
    by the behaviour given: a function of the socket and the request's target."""

    def __init__(self, behaviour):
        self.behaviour = behaviour
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", PORT))
        self.listener.listen(16)
        self.stopping = False
        self.threads = [threading.Thread(target=self.accept, daemon=True)]
        self.threads[0].start()

    def accept(self):
        while not self.stopping:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            thread = threading.Thread(target=self.serve, args=(conn,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def serve(self, conn):
        try:
            conn.settimeout(30)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                head += chunk
            self.behaviour(conn, head.split(b" ")[1].decode())
        except OSError:
            pass  # varnelctl gave up first, as it should
        finally:
            conn.close()

    def close(self):
        self.stopping = True
        # Wakes the accepting thread, which holds the port until it returns.
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.threads[0].join(5)


def sends(first, then=None):
    """A behaviour: first, then what then (a function of the socket) sends, if anything."""
    def behaviour(conn, target):
        conn.sendall(first)
        if then:
            then(conn)
    return behaviour


def endless(piece):
    def writer(conn):
        block = piece * max(1, 65536 // len(piece))
        while True:
            conn.sendall(block)
    return writer


def trickle(conn):
    while True:
        conn.sendall(b"x")
        time.sleep(0.1)


def linger(conn):
    time.sleep(10)


OK_JSON = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n"
OK_CHUNKED = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
OK_STREAM = b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n"
OK_CHUNKED_STREAM = (b"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n"
                     b"Transfer-Encoding: chunked\r\n\r\n")
ESCAPES = b'\\u001b]0;pwned\\u0007\\u001b]52;c;cm0gLXJmIH4K\\u0007\\u009b2J'


class FakeServices(unittest.TestCase):
    """A fake on the service's port, the real service not running: exit 1 with a message that
    says what was wrong, within the deadline, never a signal, memory within a fixed bound (it
    was 1.9 GB and an abort for an endless event line). List and who read whole replies (up to
    16 MiB, in 5 s), watch the event stream (its head in 2 s, a line or an event up to 16 MiB)."""

    # KiB: a reply or an event at its limit (16 MiB), and the program itself; and the address
    # space, which holds the reply's buffer reserved whole besides.
    RSS_BOUND = 64 * 1024
    ADDRESS_BOUND = 160 * 1024
    EVENTS = (b'{"facts":{"nodes":[],"holders_complete":true},"scan":{"usb_devices":[],'
              b'"serial_ports":[]},"added":[],"removed":[]}')

    def reply_cases(self):
        return [
            ("chunk size 2^64-1", sends(OK_CHUNKED + b"ffffffffffffffff\r\nhello\r\n0\r\n\r\n"),
             b"chunked body cut short", 3),
            ("chunk size 2^64-2", sends(OK_CHUNKED + b"fffffffffffffffe\r\nhello\r\n0\r\n\r\n"),
             b"chunked body cut short", 3),
            ("an endless line", sends(b"HTTP/1.1 200 OK\r\n", endless(b"X-Filler: " + b"a" * 999)),
             b"a reply larger than 16 MiB", 8),
            ("endless data: lines", sends(OK_STREAM, endless(b"data: " + self.EVENTS + b"\n")),
             b"a reply larger than 16 MiB", 8),
            ("an error envelope with escapes",
             sends(OK_JSON + b'{"success":false,"error":"' + ESCAPES + b'","time_ms":1}'),
             b"\\x1b]0;pwned\\x07\\x1b]52;c;cm0gLXJmIH4K\\x07\\u009b2J", 3),
            ("a reply that never ends",
             sends(b"HTTP/1.1 200 OK\r\nContent-Length: 999999\r\n\r\n", trickle),
             b"no whole reply within 5 s", 8),
        ]

    def stream_cases(self):
        return [
            ("chunk size 2^64-1",
             sends(OK_CHUNKED_STREAM + b"ffffffffffffffff\r\ndata: x\r\n", linger),
             b"chunked body cut short", 4),
            ("an endless line", sends(OK_STREAM, endless(b"data: " + b"x" * 1000)),
             b"a line of the event stream is longer than 16 MiB", 8),
            ("endless data: lines", sends(OK_STREAM, endless(b"data: " + self.EVENTS + b"\n")),
             b"an event of the stream is larger than 16 MiB", 8),
            ("an error envelope with escapes",
             sends(OK_STREAM + b'data: {"scan":null,"scan_error":"' + ESCAPES +
                   b'","facts":null}\n\n', linger),
             b"\\x1b]0;pwned\\x07\\x1b]52;c;cm0gLXJmIH4K\\x07\\u009b2J", 4),
            ("a reply that never ends", sends(b"HTTP/1.1 200 OK\r\n", trickle),
             b"no reply head within 2 s", 5),
        ]

    def check(self, fx, args, expected, seconds):
        argv = fx.argv(args)
        if not sanitized_ctl():
            # A hard bound as well as the sampled one: past it an allocation fails, and
            # varnelctl aborts, which the test sees as a signal.
            at = argv.index(CTL)
            argv[at:at] = ["prlimit", "--as=%d" % (self.ADDRESS_BOUND << 10), "--"]
        status, out, err, elapsed, rss = run_bytes(argv, timeout=30)
        self.assertGreaterEqual(status, 0, ("a signal", -status, err))
        self.assertEqual((status, out), (1, b""), err)
        # watch says first what it starts from; the failure is the message after.
        failure = err.split(b"\n")[1] if err.startswith(b"varnelctl: watching ") else err
        self.assertTrue(failure.startswith(b"varnelctl: 127.0.0.1:19527 gave no ") or
                        failure.startswith(b"varnelctl: " + expected), err)
        self.assertIn(expected, err)
        self.assertEqual(terminal_commands(err), [], err)
        self.assertLess(elapsed, seconds, err)
        if not sanitized_ctl():
            self.assertLess(rss, self.RSS_BOUND, "%d KiB: %r" % (rss, err))
        return rss

    def test_list_and_who_and_watch(self):
        peaks = {}
        with Fixture(BOARDS) as fx:
            for kind, cases, verbs in (("reply", self.reply_cases(), [["list"], ["list", "--json"],
                                                                        ["who", "cu.usbmodem14101"]]),
                                       ("stream", self.stream_cases(), [["watch"]])):
                for name, behaviour, expected, seconds in cases:
                    fake = FakeService(behaviour)
                    try:
                        for args in verbs:
                            with self.subTest(name, args=args):
                                peaks[(name, args[0])] = self.check(fx, args, expected, seconds)
                    finally:
                        fake.close()
        print("peak resident KiB:", peaks)


def sanitized_ctl():
    """Whether varnelctl was built with AddressSanitizer, whose allocator keeps freed memory."""
    with open(CTL, "rb") as f:
        return b"__asan_init" in f.read()


class UnsearchableDeviceDirectory(unittest.TestCase):
    """A device directory that can be listed but whose entries cannot be looked at: the
    listing's failure worded once, as the service's /api/nodes words it."""

    def test_the_prefix_once(self):
        if not real_root():
            self.skipTest("needs root of the machine, to run as another user")
        with Fixture(BOARDS, service=True, service_uid=NOBODY) as fx:
            os.chmod(fx.dev, 0o444)
            envelope = json.loads(get("/api/nodes", headers={"Host": "localhost"}).body)
            fx.svc.stop()
            for args in (["list"], ["who", "cu.usbmodem14101"]):
                with self.subTest(args=args):
                    result = fx.run(args, user=NOBODY)
                    self.assertEqual(result.returncode, 1, result.stderr)
                    self.assertEqual(result.stderr.count("获取串口列表失败: "), 1, result.stderr)
                    if not envelope["success"]:
                        self.assertEqual(result.stderr, "varnelctl: %s\n" % envelope["error"])


if __name__ == "__main__":
    unittest.main()
