"""varneld, the always-on service: loopback only, no browser, the page installed beside it.

VARNELD_BINARY names the built varneld (by default the one beside VARNEL_BINARY). Given
VARNEL_PACKAGE_ROOT, a directory the package was unpacked into (dpkg -x), the installed files
themselves are started and asked too."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import PORT, Service, get, request, write_file

VARNELD = os.environ.get("VARNELD_BINARY") or os.path.join(
    os.path.dirname(harness.BINARY), "varneld")
PACKAGE_ROOT = os.environ.get("VARNEL_PACKAGE_ROOT", "")
RULE = "========================================\n"
SHUTDOWN = "\n正在关闭...\n".encode()
# Addresses of this network namespace that are not loopback ones: a client of the network would
# connect to such an address.
OTHER_V4 = "192.0.2.1"
OTHER_V6 = "2001:db8::1"


def banner(web_root):
    return (RULE + "  varneld v0.2 - 芯片自动识别\n" + RULE
            + "  仅限本机: http://127.0.0.1:19527 与 http://[::1]:19527\n"
            + "  网页目录: %s\n" % web_root + RULE).encode()


def add_other_addresses():
    """Gives the namespace's own loopback device non-loopback addresses too (the suite has a
    network namespace of its own), as a machine's network interfaces would have."""
    for family, address in (("-4", OTHER_V4 + "/32"), ("-6", OTHER_V6 + "/128")):
        out = subprocess.run(["ip", family, "addr", "replace", address, "dev", "lo"]
                             + (["nodad"] if family == "-6" else []),
                             capture_output=True, text=True)
        if out.returncode != 0:
            raise RuntimeError("ip addr %s: %s" % (address, out.stderr))


def connects(address):
    family = socket.AF_INET6 if ":" in address else socket.AF_INET
    s = socket.socket(family, socket.SOCK_STREAM)
    s.settimeout(5)
    try:
        s.connect((address, PORT))
        return True
    except ConnectionRefusedError:
        return False
    finally:
        s.close()


def install_tree(root, binary, page):
    """A scratch prefix as the package lays it out: usr/bin/varneld, usr/share/varnel/web."""
    bin_dir = os.path.join(root, "usr", "bin")
    os.makedirs(bin_dir)
    installed = os.path.join(bin_dir, "varneld")
    shutil.copy2(binary, installed)
    write_file(os.path.join(root, "usr", "share", "varnel", "web", "index.html"), page)
    return installed


class Daemon(Service):
    def __init__(self, binary=VARNELD, **kwargs):
        super().__init__(binary=binary, **kwargs)


class LoopbackOnly(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        add_other_addresses()

    def test_served_on_both_loopback_addresses_alone(self):
        with Daemon(web_files={"index.html": "<p>page</p>"}) as svc:
            for family in (socket.AF_INET, socket.AF_INET6):
                with self.subTest(family=family):
                    reply = request("GET", "/api/health", family=family)
                    self.assertEqual(reply.status, 200)
                    self.assertIn(b'"status":"ok"', reply.body)
            for address in (OTHER_V4, OTHER_V6):
                with self.subTest(address=address):
                    self.assertFalse(connects(address))
            svc.signal(signal.SIGTERM)
            self.assertEqual(svc.wait(), 0)
            self.assertEqual(svc.stderr, b"")

    def test_varnel_itself_still_answers_every_address(self):
        # The same addresses reach varnel: what refuses them is varneld's scope, not the fixture.
        with Service():
            for address in ("127.0.0.1", "::1", OTHER_V4, OTHER_V6):
                with self.subTest(address=address):
                    self.assertTrue(connects(address))

    def test_a_second_instance_fails_on_the_taken_port(self):
        with Daemon():
            second = Daemon()
            try:
                second.start(wait=False)
                self.assertEqual(second.wait(), 1)
                self.assertRegex(second.stderr.decode(),
                                 r"服务启动失败: listen tcp 127\.0\.0\.1:19527: bind: "
                                 r"address already in use\n$")
            finally:
                second.stop()
            self.assertEqual(get("/api/health").status, 200)


class NoBrowser(unittest.TestCase):
    def test_no_browser_is_started_and_each_signal_ends_it(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum), Daemon() as svc:
                self.assertEqual(get("/api/health").status, 200)
                svc.signal(signum)
                self.assertEqual(svc.wait(), 0)
                self.assertEqual(svc.stdout, banner(svc.web) + SHUTDOWN)
                # varnel's browser command has started before it listens and records its call
                # at once (test_startup waits for it); give a stray one the same moment.
                time.sleep(0.2)
                self.assertEqual(svc.open_calls(), [])


class WebRoot(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="varneld-root-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_installed_page_found_from_its_own_path_with_working_directory_root(self):
        installed = install_tree(os.path.join(self.tmp, "root"), VARNELD, "<p>installed</p>")
        web = os.path.join(self.tmp, "root", "usr", "share", "varnel", "web")
        # Started through a link elsewhere, it still finds the page beside its own file.
        links = os.path.join(self.tmp, "links")
        os.makedirs(links)
        linked = os.path.join(links, "varneld")
        os.symlink(installed, linked)
        for name, binary in (("installed path", installed), ("through a link", linked)):
            with self.subTest(name), Daemon(binary=binary, cwd="/",
                                            web_files={"index.html": "<p>cwd</p>"}) as svc:
                reply = get("/")
                self.assertEqual((reply.status, reply.body), (200, b"<p>installed</p>"))
                svc.signal(signal.SIGTERM)
                self.assertEqual(svc.wait(), 0)
                self.assertEqual(svc.stdout, banner(web) + SHUTDOWN)

    def test_working_directory_web_where_nothing_is_installed_beside_it(self):
        bare = os.path.join(self.tmp, "bare", "bin")
        os.makedirs(bare)
        binary = os.path.join(bare, "varneld")
        shutil.copy2(VARNELD, binary)
        with Daemon(binary=binary, web_files={"index.html": "<p>cwd</p>"}) as svc:
            reply = get("/")
            self.assertEqual((reply.status, reply.body), (200, b"<p>cwd</p>"))
            svc.signal(signal.SIGTERM)
            self.assertEqual(svc.wait(), 0)
            self.assertEqual(svc.stdout, banner(svc.web) + SHUTDOWN)


@unittest.skipUnless(PACKAGE_ROOT, "VARNEL_PACKAGE_ROOT names no unpacked package")
class InstalledPackage(unittest.TestCase):
    """The files of the package itself, unpacked: its varneld from its own path, working
    directory /, serves its page and its health, on loopback alone, with no browser."""

    @classmethod
    def setUpClass(cls):
        add_other_addresses()

    def test_installed_service_serves_its_page_on_loopback_alone(self):
        binary = os.path.join(PACKAGE_ROOT, "usr", "bin", "varneld")
        web = os.path.join(PACKAGE_ROOT, "usr", "share", "varnel", "web")
        with open(os.path.join(web, "index.html"), "rb") as f:
            page = f.read()
        with Daemon(binary=binary, cwd="/", with_web=False) as svc:
            reply = get("/")
            self.assertEqual((reply.status, reply.body), (200, page))
            for family in (socket.AF_INET, socket.AF_INET6):
                reply = request("GET", "/api/health", family=family)
                self.assertEqual(reply.status, 200, family)
                self.assertIn(b'"status":"ok"', reply.body)
            for address in (OTHER_V4, OTHER_V6):
                self.assertFalse(connects(address), address)
            svc.signal(signal.SIGTERM)
            self.assertEqual(svc.wait(), 0)
            self.assertEqual(svc.stdout, banner(web) + SHUTDOWN)
            time.sleep(0.2)
            self.assertEqual(svc.open_calls(), [])


if __name__ == "__main__":
    unittest.main()
