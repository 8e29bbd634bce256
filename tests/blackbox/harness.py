"""Starts the built service the way a user would, but fenced in.

Each Service runs the binary inside a private mount namespace (the test run
itself is already in a private network namespace, see run.sh), with a fixture
directory bind-mounted over /dev (and, given a sysfs fixture tree, another
over /sys), a fixture working directory that holds web/, and a fake `open`
first on PATH that records its arguments.
"""

import atexit
import json
import os
import resource
import select
import shlex
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

import sysfs_fixture

BINARY = os.environ.get("VARNEL_BINARY", "")
PORT = 19527
HERE = os.path.dirname(os.path.abspath(__file__))
# Requests within a second share one collection of the node facts.
SHARING_SECONDS = 1.0
# The user an unprivileged service or holder runs as.
NOBODY = 65534
# The error of a local-only endpoint asked from elsewhere.
LOCAL_ONLY = "仅限本机访问"


def sanitized():
    """Whether the binary was built with AddressSanitizer, whose allocator holds freed memory
    back and whose checks slow every request: bounds on memory and time do not apply."""
    try:
        with open(BINARY, "rb") as f:
            return b"__asan_init" in f.read()
    except OSError:
        return False


class Service:
    """One run of the binary. Use as a context manager, or start()/stop().

    sys_tree names a sysfs fixture tree (sysfs_fixture.BOARDS: the desk of boards); it is built
    in the service's own directory, with sys_lines, more lines of its format, over it, and seen
    by the service as /sys, its dev/ entries added to the fixture /dev; without one the service
    sees an empty /sys."""

    def __init__(self, dev_entries=None, web_files=None, with_web=True, path_env=None,
                 extra_env=None, prlimit_nofile=None, sys_tree=None, sys_lines=(), binary=None,
                 cwd=None):
        self.tmp = tempfile.mkdtemp(prefix="varnel-bb-")
        # A service may be stopped and started again, so its fixture goes at exit.
        atexit.register(shutil.rmtree, self.tmp, True)
        self.dev = os.path.join(self.tmp, "dev")
        self.work = os.path.join(self.tmp, "work")
        self.web = os.path.join(self.work, "web")
        self.bin = os.path.join(self.tmp, "bin")
        self.open_log = os.path.join(self.tmp, "open.log")
        os.makedirs(self.dev)
        os.makedirs(self.work)
        os.makedirs(self.bin)
        # The service and its children need a working /dev/null.
        open(os.path.join(self.dev, "null"), "w").close()
        for name in dev_entries or []:
            make_dev_entry(self.dev, name)
        # The service sees no sysfs but its fixture's, an empty one by default: the serial ports
        # it lists are then the fixture's alone, whatever this machine has.
        self.sys = os.path.join(self.tmp, "sys")
        os.makedirs(self.sys)
        if sys_tree is not None:
            lines = sysfs_fixture.read_tree(sys_tree) + list(sys_lines)
            sysfs_fixture.build(lines, {"sys": self.sys, "dev": self.dev})
        if with_web:
            os.makedirs(self.web)
            for rel, content in (web_files or {}).items():
                write_file(os.path.join(self.web, rel), content)
        # macOS opens the browser with "open", other systems with "xdg-open";
        # both fakes record their name and arguments, one per line.
        for command in ("open", "xdg-open"):
            fake = os.path.join(self.bin, command)
            with open(fake, "w") as f:
                f.write('#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >> "%s"\n' % self.open_log)
            os.chmod(fake, 0o755)
        self.path_env = path_env if path_env is not None else self.bin + ":" + os.environ.get("PATH", "")
        self.extra_env = extra_env or {}
        self.prlimit_nofile = prlimit_nofile
        # The program started (BINARY as it is at start() by default) and its working
        # directory (work/ by default).
        self.binary = binary
        self.cwd = cwd or self.work
        self.proc = None
        self.stdout = b""
        self.stderr = b""

    def mount_script(self):
        """The shell commands that put the fixtures over /dev (whose fixture is "$1") and /sys in
        the service's mount namespace, each followed by "&& "."""
        return ('mount --bind /dev/null "$1/null" && mount --rbind "$1" /dev && '
                "mount --rbind %s /sys && " % shlex.quote(self.sys))

    def start(self, wait=True):
        script = self.mount_script() + 'cd "$2" && export PATH="$3" && exec "$4"'
        argv = ["unshare", "-m", "--", "sh", "-c", script, "sh", self.dev, self.cwd,
                self.path_env, self.binary or BINARY]
        if self.prlimit_nofile:
            argv = ["prlimit", "--nofile=%d" % self.prlimit_nofile, "--"] + argv
        env = dict(os.environ)
        env.update(self.extra_env)
        self.proc = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        if wait:
            wait_for_port(self.proc)
        return self

    def signal(self, signum=signal.SIGINT):
        self.proc.send_signal(signum)

    def wait(self, timeout=10):
        out, err = self.proc.communicate(timeout=timeout)
        self.stdout += out
        self.stderr += err
        return self.proc.returncode

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.wait()
        self.proc = None

    def running_then_stopped(self):
        """Yields True with the service running, then False once it has stopped: what
        varnelctl reads of the machine must not depend on the service."""
        self.start()
        yield True
        self.stop()
        yield False

    def open_calls(self):
        """Lines recorded by the fake browser commands: its path, then each argument."""
        try:
            with open(self.open_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def pid(self):
        """The service's own pid (the unshare'd shell execs into it)."""
        return self.proc.pid

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


class ServiceTestCase(unittest.TestCase):
    """A test class whose tests share one running service, made by make_service(); one that can
    tell (a NodeService) must also have exited cleanly once they are done."""

    @classmethod
    def make_service(cls):
        return Service()

    @classmethod
    def setUpClass(cls):
        cls.svc = cls.make_service().start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.svc.tmp, ignore_errors=True)
        check = getattr(cls.svc, "check_clean_exit", None)
        if check:
            check(cls())


def make_dev_entry(dev, name):
    """A fixture entry: a trailing "/" makes a directory, "->target" a symlink."""
    if "->" in name:
        link, target = name.split("->", 1)
        os.symlink(target, os.path.join(dev, link))
    elif name.endswith("/"):
        os.makedirs(os.path.join(dev, name.rstrip("/")))
    else:
        open(os.path.join(dev, name), "w").close()


def write_file(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    mode = "wb" if isinstance(content, bytes) else "w"
    with open(path, mode) as f:
        f.write(content)


def wait_for(predicate, timeout=10.0):
    """Polls predicate until it holds or the time is up; returns its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return predicate()


def wait_for_port(proc, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", PORT), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.02)
    raise TimeoutError("service did not listen on %d" % PORT)


def connect(family=socket.AF_INET):
    host = "127.0.0.1" if family == socket.AF_INET else "::1"
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect((host, PORT))
    return s


def connect_small_window():
    """A client whose receive window is small from the start: what it does not read waits on
    the service's side."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.settimeout(10)
    s.connect(("127.0.0.1", PORT))
    return s


def read_until_closed(sock):
    chunks = []
    while True:
        data = sock.recv(65536)
        if not data:
            return b"".join(chunks)
        chunks.append(data)


def exchange(raw, family=socket.AF_INET):
    """Sends raw bytes, half-closes, and returns everything until the server closes."""
    s = connect(family)
    try:
        s.sendall(raw)
        s.shutdown(socket.SHUT_WR)
        return read_until_closed(s)
    finally:
        s.close()


class Reply:
    def __init__(self, status, reason, headers, body, raw_head):
        self.status = status
        self.reason = reason
        self.headers = headers  # list of (name, value) in wire order
        self.body = body
        self.raw_head = raw_head

    def header(self, name):
        for k, v in self.headers:
            if k.lower() == name.lower():
                return v
        return None

    def header_names(self):
        return [k for k, _ in self.headers]


class ReplyReader:
    """Reads successive replies off one connection (keep-alive, pipelining)."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("connection closed")
        self.buf += data

    def read(self, head_request=False):
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = head.split(b"\r\n")
        version, status, reason = lines[0].decode("latin-1").split(" ", 2)
        assert version == "HTTP/1.1", lines[0]
        headers = []
        for line in lines[1:]:
            k, v = line.decode("latin-1").split(":", 1)
            headers.append((k, v.strip()))
        reply = Reply(int(status), reason, headers, b"", head + b"\r\n\r\n")
        status_code = int(status)
        if head_request or status_code in (204, 304) or 100 <= status_code < 200:
            return reply
        length = reply.header("Content-Length")
        if length is not None:
            n = int(length)
            while len(self.buf) < n:
                self._fill()
            reply.body, self.buf = self.buf[:n], self.buf[n:]
        elif (reply.header("Transfer-Encoding") or "").lower() == "chunked":
            reply.body = self._read_chunked()
        else:
            while True:
                try:
                    self._fill()
                except EOFError:
                    break
            reply.body, self.buf = self.buf, b""
        return reply

    def _read_chunked(self):
        body = b""
        while True:
            while b"\r\n" not in self.buf:
                self._fill()
            line, self.buf = self.buf.split(b"\r\n", 1)
            size = int(line.split(b";")[0], 16)
            while len(self.buf) < size + 2:
                self._fill()
            body += self.buf[:size]
            self.buf = self.buf[size + 2:]
            if size == 0:
                return body


def request(method, target, headers=None, body=b"", version="HTTP/1.1", family=socket.AF_INET):
    """One request on a fresh connection; returns the parsed Reply."""
    hdrs = {"Host": "localhost:%d" % PORT}
    hdrs.update(headers or {})
    raw = "%s %s %s\r\n" % (method, target, version)
    raw += "".join("%s: %s\r\n" % (k, v) for k, v in hdrs.items() if v is not None)
    raw = raw.encode("latin-1") + b"\r\n" + body
    s = connect(family)
    try:
        s.sendall(raw)
        return ReplyReader(s).read(head_request=(method == "HEAD"))
    finally:
        s.close()


def get(target, headers=None):
    return request("GET", target, headers)


def read_reply_slowly(sock, rate, while_reading=None):
    """Reads one reply with a Content-Length at about rate bytes a second: (head, body
    length). while_reading() runs once the head is in."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            raise EOFError("closed before the head ended")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    head = head.decode("latin-1")
    length = int(head.lower().split("content-length: ")[1].split("\r\n")[0])
    if while_reading:
        while_reading()
    received = len(body)
    tick = 0.05
    started = time.monotonic()
    while received < length:
        chunk = sock.recv(min(int(rate * tick), length - received))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (received, length))
        received += len(chunk)
        ahead = received / rate - (time.monotonic() - started)
        if ahead > 0:
            time.sleep(ahead)
    return head, received


# ---- processes, memory and load

def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS")

class PeakMemory:
    """The service's largest resident memory while the block runs, in KiB."""

    def __init__(self, pid):
        self.pid = pid
        self.peak = rss_kib(pid)
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            self.peak = max(self.peak, rss_kib(self.pid))
            time.sleep(0.02)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()

def abort(sock):
    """Closes with a reset instead of an orderly shutdown."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    sock.close()

def raise_own_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]

class HealthWatcher:
    """Asks for /api/health on fresh connections until stopped; keeps the longest wait."""

    def __init__(self):
        self.longest = 0.0
        self.failures = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run)

    def _run(self):
        while not self._stop.is_set():
            started = time.monotonic()
            try:
                if get("/api/health").status != 200:
                    self.failures.append("health was not 200")
            except OSError as e:
                self.failures.append("health failed: %s" % e)
            self.longest = max(self.longest, time.monotonic() - started)
            time.sleep(0.01)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join(timeout=30)

# ---- the event stream

EVENTS_REQUEST = b"GET /api/events HTTP/1.1\r\nHost: localhost:19527\r\n"


class EventReader:
    """One /api/events stream: reads its head, then state events one at a time (comments,
    retry lines and typed events, the heartbeat, skipped; each state's data parsed as JSON)."""

    def __init__(self, extra_headers=b"", sock=None):
        self.sock = sock or connect()
        self.sock.sendall(EVENTS_REQUEST + extra_headers + b"\r\n")
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self._fill(10)
        head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        self.head = head.decode("latin-1")
        self.status = int(self.head.split(" ", 2)[1])
        self.retry = None

    def _fill(self, timeout):
        ready, _, _ = select.select([self.sock], [], [], timeout)
        if not ready:
            raise TimeoutError("no bytes from the stream")
        data = self.sock.recv(65536)
        if not data:
            raise EOFError("stream closed")
        self.buf += data

    def next_event(self, timeout=5.0):
        """The next event as (id, data)."""
        deadline = time.monotonic() + timeout
        while True:
            while b"\n\n" not in self.buf:
                self._fill(max(0.0, deadline - time.monotonic()))
            block, self.buf = self.buf.split(b"\n\n", 1)
            fields = {}
            data = []
            for line in block.decode("utf-8").split("\n"):
                if line.startswith(":"):
                    continue
                name, _, value = line.partition(": ")
                if name == "data":
                    data.append(value)
                else:
                    fields[name] = value
            if "retry" in fields:
                self.retry = int(fields["retry"])
            if data and "event" not in fields:
                return int(fields["id"]), json.loads("\n".join(data))

    def until(self, predicate, timeout=5.0):
        """Events up to the first whose data satisfies predicate; all of them."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            seen.append(self.next_event(max(0.01, deadline - time.monotonic())))
            if predicate(seen[-1][1]):
                return seen

    def close(self):
        self.sock.close()


# ---- the service in a PID namespace of its own, with holders of its nodes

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
        script = self.mount_script() + 'cd "$2" && shift 2 && exec "$@"'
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

def fresh_nodes():
    """/api/nodes once the facts collected before the caller's last change have aged out."""
    time.sleep(SHARING_SECONDS + 0.1)
    return get("/api/nodes")

def holders_of(data, path):
    for node in data["nodes"]:
        if node["path"] == path:
            return node["holders"]
    raise AssertionError("%s not in %s" % (path, data))
