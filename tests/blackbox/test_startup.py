"""Start-up, shutdown, the browser launch and the fixed API replies of the built binary."""

import os
import re
import signal
import subprocess
import time
import unittest

import harness
from harness import Service, get, request, wait_for

BANNER = (
    "========================================\n"
    "  Varnel v0.2 - 芯片自动识别\n"
    "========================================\n"
    "  http://localhost:19527\n"
    "========================================\n"
).encode()
SHUTDOWN = "\n正在关闭...\n".encode()
FAILURE_LINE = re.compile(
    r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d 服务启动失败: "
    r"listen tcp :19527: bind: address already in use\n$")



class StartAndStop(unittest.TestCase):
    def test_banner_browser_and_shutdown_on_each_signal(self):
        for signum in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=signum), Service() as svc:
                self.assertTrue(wait_for(lambda: len(svc.open_calls()) == 2))
                command, *args = svc.open_calls()
                self.assertIn(os.path.basename(command), ("open", "xdg-open"))
                self.assertEqual(args, ["http://localhost:19527"])
                # The browser command is reaped, not left as a zombie.
                self.assertTrue(wait_for(lambda: not zombie_children(svc.pid())))
                self.assertEqual(get("/api/health").status, 200)
                svc.signal(signum)
                self.assertEqual(svc.wait(), 0)
                self.assertEqual(svc.stdout, BANNER + SHUTDOWN)
                self.assertEqual(svc.stderr, b"")

    def test_second_instance_fails_on_the_taken_port(self):
        with Service() as first:
            second = Service()
            try:
                second.start(wait=False)
                self.assertEqual(second.wait(), 1)
                self.assertEqual(second.stdout, BANNER)
                self.assertRegex(second.stderr.decode(), FAILURE_LINE)
                # The browser command was started; it may finish after the service ended.
                self.assertTrue(wait_for(lambda: second.open_calls()[1:] == ["http://localhost:19527"]))
            finally:
                second.stop()
            self.assertEqual(get("/api/health").status, 200)
            first.signal(signal.SIGINT)
            self.assertEqual(first.wait(), 0)

    def test_browser_command_missing_or_only_relative(self):
        for name, path_env in (("empty PATH", ""), ("relative entry", ".")):
            with self.subTest(name):
                svc = Service(path_env=path_env)
                # A command in the working directory, reachable only through ".".
                for command in ("open", "xdg-open"):
                    planted = os.path.join(svc.work, command)
                    with open(planted, "w") as f:
                        f.write("#!/bin/sh\necho planted >> %s\n" % svc.open_log)
                    os.chmod(planted, 0o755)
                with svc:
                    self.assertEqual(get("/api/health").status, 200)
                    time.sleep(0.2)
                    self.assertEqual(svc.open_calls(), [])
                    svc.signal(signal.SIGTERM)
                    self.assertEqual(svc.wait(), 0)
                    self.assertEqual(svc.stdout, BANNER + SHUTDOWN)


def zombie_children(pid):
    out = subprocess.run(["ps", "-o", "stat=", "--ppid", str(pid)], capture_output=True, text=True)
    return [s for s in out.stdout.split() if s.startswith("Z")]


class FixedReplies(harness.ServiceTestCase):
    def envelope(self, reply):
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "application/json")
        self.assertEqual(reply.header("Access-Control-Allow-Origin"), "*")
        self.assertEqual(int(reply.header("Content-Length")), len(reply.body))
        self.assertTrue(reply.body.endswith(b"}\n"))
        self.assertEqual(reply.body.count(b"\n"), 1)
        m = re.search(rb',"time_ms":(\d+)\}\n$', reply.body)
        self.assertIsNotNone(m, reply.body)
        self.assertLess(abs(int(m.group(1)) - time.time() * 1000), 5000)
        return reply.body[:m.start()] + b"}"

    def test_fixed_endpoints_for_every_method(self):
        cases = {
            "/api/health": b'{"success":true,"data":{"status":"ok","version":"0.2.0"}}',
            "/api/detect": '{"success":false,"error":"探测功能开发中"}'.encode(),
            "/api/cache/clear": '{"success":true,"data":{"message":"缓存已清除"}}'.encode(),
            "/api/history": b'{"success":true,"data":{"history":[],"total":0}}',
            "/api/%68istory?x=1": b'{"success":true,"data":{"history":[],"total":0}}',
        }
        for target, expected in cases.items():
            for method in ("GET", "POST", "PUT", "DELETE", "OPTIONS"):
                with self.subTest(target=target, method=method):
                    body = b"ignored" if method in ("POST", "PUT") else b""
                    headers = {"Content-Length": str(len(body))} if body else {}
                    self.assertEqual(self.envelope(request(method, target, headers, body)),
                                     expected)

    def test_head_gets_the_headers_alone(self):
        full = get("/api/history")
        head = request("HEAD", "/api/history")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("Content-Type"), "application/json")
        self.assertEqual(head.header("Content-Length"), full.header("Content-Length"))
        # Nothing follows the head: the reply after it on the same connection is intact.
        s = harness.connect()
        try:
            s.sendall(b"HEAD /api/history HTTP/1.1\r\nHost: x\r\n\r\n"
                      b"GET /ws HTTP/1.1\r\nHost: x\r\n\r\n")
            reader = harness.ReplyReader(s)
            self.assertEqual(reader.read(head_request=True).body, b"")
            self.assertEqual(reader.read().body, b"WebSocket coming soon")
        finally:
            s.close()

    def test_websocket_placeholder(self):
        for headers in ({}, {"Upgrade": "websocket", "Connection": "Upgrade",
                             "Sec-WebSocket-Key": "dGhlIHNhbXBsZSBub25jZQ==",
                             "Sec-WebSocket-Version": "13"}):
            with self.subTest(headers=headers):
                reply = get("/ws", headers)
                self.assertEqual(reply.status, 200)
                self.assertEqual(reply.header("Content-Type"), "text/plain; charset=utf-8")
                self.assertEqual(reply.header("Content-Length"), "21")
                self.assertEqual(reply.body, b"WebSocket coming soon")

    def test_redirects_to_the_canonical_path(self):
        cases = [
            ("/api//health", "/api/health"),
            ("/api/x/../health", "/api/health"),
            ("/api//health?a=1", "/api/health?a=1"),
        ]
        for target, location in cases:
            with self.subTest(target=target):
                reply = get(target)
                self.assertEqual(reply.status, 307)
                self.assertEqual(reply.reason, "Temporary Redirect")
                self.assertEqual(reply.header("Location"), location)
                self.assertEqual(reply.header("Content-Type"), "text/html; charset=utf-8")
                self.assertEqual(reply.body,
                                 ('<a href="%s">Temporary Redirect</a>.\n\n' % location).encode())
        post = request("POST", "/api//health")
        self.assertEqual((post.status, post.header("Location"), post.body),
                         (307, "/api/health", b""))

    def test_paths_outside_the_routes_reach_the_file_server(self):
        for target in ("/api/health/", "/ws/", "/API/HEALTH", "/nothing-here"):
            with self.subTest(target=target):
                reply = get(target)
                self.assertEqual(reply.status, 404)
                self.assertEqual(reply.body, b"404 page not found\n")

    def test_asterisk_target(self):
        reply = request("OPTIONS", "*")
        self.assertEqual((reply.status, reply.header("Content-Length"), reply.body),
                         (200, "0", b""))
        raw = harness.exchange(b"GET * HTTP/1.1\r\nHost: x\r\n\r\n")
        self.assertTrue(raw.startswith(b"HTTP/1.1 400 Bad Request\r\n"), raw)
        self.assertIn(b"\r\nConnection: close\r\n", raw)
        self.assertTrue(raw.endswith(b"\r\n\r\n"), raw)


if __name__ == "__main__":
    unittest.main()
