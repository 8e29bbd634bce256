"""The HTTP/1.1 server of the built binary: its own rejections, connection
handling (keep-alive, HTTP/1.0, pipelining, skipped bodies) and both address
families."""

import os
import socket
import time
import unittest

from harness import (
    ReplyReader, Service, ServiceTestCase, connect, exchange, get, read_until_closed, request,
    wait_for)

HEALTH_BODY_PREFIX = b'{"success":true,"data":{"status":"ok","version":"0.2.0"},"time_ms":'


def rejection(code, reason, body=None):
    return (b"HTTP/1.1 %d %s\r\nContent-Type: text/plain; charset=utf-8\r\n"
            b"Connection: close\r\n\r\n%s" % (code, reason, body or b"%d %s" % (code, reason)))


class Rejections(ServiceTestCase):
    """Requests the server answers itself, byte for byte, then closes."""

    def assert_still_serving(self):
        reply = get("/api/health")
        self.assertEqual(reply.status, 200)
        self.assertTrue(reply.body.startswith(HEALTH_BODY_PREFIX))

    def test_each_rejection_byte_for_byte(self):
        bad_request = rejection(400, b"Bad Request")
        cases = [
            ("no Host in HTTP/1.1", b"GET /api/health HTTP/1.1\r\n\r\n",
             rejection(400, b"Bad Request: missing required Host header")),
            ("two Host fields", b"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n",
             rejection(400, b"Bad Request: malformed Host header")),
            ("Host with a blank", b"GET / HTTP/1.1\r\nHost: a b\r\n\r\n",
             rejection(400, b"Bad Request: malformed Host header")),
            ("Host with a slash", b"GET / HTTP/1.1\r\nHost: a/b\r\n\r\n",
             rejection(400, b"Bad Request: malformed Host header")),
            ("blank in a field name", b"GET / HTTP/1.1\r\nHost: a\r\nBad Name: x\r\n\r\n",
             rejection(400, b"Bad Request: invalid header name")),
            ("control byte in a value", b"GET / HTTP/1.1\r\nHost: a\r\nX-A: b\x01c\r\n\r\n",
             rejection(400, b"Bad Request: invalid header value")),
            ("gzip coding", b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n",
             rejection(501, b"Not Implemented", b"Unsupported transfer encoding")),
            ("chunked twice",
             b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
             b"Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
             rejection(501, b"Not Implemented", b"Unsupported transfer encoding")),
            ("gzip then chunked",
             b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
             rejection(501, b"Not Implemented", b"Unsupported transfer encoding")),
            # The transfer coding is checked before the Host field.
            ("coding before Host", b"POST / HTTP/1.1\r\nTransfer-Encoding: br\r\n\r\n",
             rejection(501, b"Not Implemented", b"Unsupported transfer encoding")),
            ("not HTTP", b"HELLO\r\n\r\n", bad_request),
            ("HTTP/2 request line", b"GET / HTTP/2.0\r\nHost: a\r\n\r\n", bad_request),
            ("blank in the target", b"GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", bad_request),
            ("bad Content-Length",
             b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1x\r\n\r\n", bad_request),
            ("header over the limit",
             b"GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + b"a" * 1052672 + b"\r\n\r\n",
             rejection(431, b"Request Header Fields Too Large")),
            ("request line over the limit",
             b"GET /" + b"a" * 1052672 + b" HTTP/1.1\r\nHost: a\r\n\r\n",
             rejection(431, b"Request Header Fields Too Large")),
            # The body's end cannot be known: never read as a request of its own.
            ("length then coding",
             b"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 38\r\n"
             b"Transfer-Encoding: chunked\r\n\r\nGET /api/health HTTP/1.1\r\nHost: a\r\n\r\n",
             bad_request),
            ("coding then length",
             b"POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
             b"Content-Length: 38\r\n\r\nGET /api/health HTTP/1.1\r\nHost: a\r\n\r\n",
             bad_request),
            ("HTTP/1.0 with a coding",
             b"POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", bad_request),
        ]
        for name, raw, expected in cases:
            with self.subTest(name):
                self.assertEqual(exchange(raw), expected)
        self.assert_still_serving()

    def test_limit_holds_however_the_head_arrives(self):
        line = b"GET /api/health HTTP/1.1\r\n"
        fixed = line + b"Host: a\r\nX-Big: \r\n\r\n"
        for over in (0, 1, 9, 519, 4096):
            for first_send in (40, 65536, 1 << 20):
                with self.subTest(over=over, first_send=first_send):
                    raw = (line + b"Host: a\r\nX-Big: " + b"b" * (1052672 - len(fixed) + over)
                           + b"\r\n\r\n")
                    s = connect()
                    try:
                        s.sendall(raw[:first_send])
                        time.sleep(0.05)
                        s.sendall(raw[first_send:])
                        reply = ReplyReader(s).read()
                    finally:
                        s.close()
                    self.assertEqual(reply.status, 431 if over else 200)

    def test_big_header_within_the_limit_is_served(self):
        # 1,048,576 + 4,096 bytes for the request line and fields together.
        line = b"GET /api/health HTTP/1.1\r\n"
        fixed = line + b"Host: a\r\nX-Big: \r\n\r\n"
        raw = line + b"Host: a\r\nX-Big: " + b"b" * (1052672 - len(fixed) - 8) + b"\r\n\r\n"
        s = connect()
        try:
            s.sendall(raw)
            reply = ReplyReader(s).read()
        finally:
            s.close()
        self.assertEqual(reply.status, 200)

    def test_unknown_expectation(self):
        for expect in ("foo", "100-continue-please"):
            with self.subTest(expect):
                raw = exchange(b"GET /api/health HTTP/1.1\r\nHost: a\r\nExpect: %s\r\n\r\n"
                               % expect.encode())
                head, _, body = raw.partition(b"\r\n\r\n")
                lines = head.split(b"\r\n")
                self.assertEqual(lines[0], b"HTTP/1.1 417 Expectation Failed")
                self.assertIn(b"Connection: close", lines)
                self.assertIn(b"Content-Length: 0", lines)
                self.assertEqual(body, b"")

    def test_client_leaving_mid_request_gets_nothing(self):
        for partial in (b"GET /api/hea", b"GET /api/health HTTP/1.1\r\nHost: a\r\nX-A: b",
                        b"POST /api/health HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\nabc"):
            with self.subTest(partial=partial):
                if b"Content-Length" in partial:
                    # The header was complete: the reply comes, then the
                    # connection ends because the body never does.
                    reply = exchange(partial)
                    self.assertTrue(reply.startswith(b"HTTP/1.1 200 OK\r\n"), reply)
                else:
                    self.assertEqual(exchange(partial), b"")
        # A client that resets the connection instead of closing it.
        s = connect()
        s.sendall(b"GET /api/health HTTP/1.1\r\nHo")
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.close()
        self.assert_still_serving()
        self.svc.stop()
        self.assertNotIn(b"panic", self.svc.stderr)
        self.svc.start()


class Connections(ServiceTestCase):
    """Persistent connections, HTTP/1.0, pipelining and the skipped bodies."""

    def open(self, family=socket.AF_INET):
        s = connect(family)
        self.addCleanup(s.close)
        return s, ReplyReader(s)

    def assert_closed(self, s, reader):
        self.assertEqual(reader.buf, b"")
        self.assertEqual(read_until_closed(s), b"")

    def test_keep_alive_serves_several_requests(self):
        s, reader = self.open()
        for target in ("/api/health", "/ws", "/api/history"):
            s.sendall(b"GET %s HTTP/1.1\r\nHost: a\r\n\r\n" % target.encode())
            reply = reader.read()
            self.assertEqual(reply.status, 200)
            self.assertIsNone(reply.header("Connection"))
            self.assertIsNotNone(reply.header("Date"))
        s.sendall(b"GET /ws HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        reply = reader.read()
        self.assertEqual((reply.header("Connection"), reply.body),
                         ("close", b"WebSocket coming soon"))
        self.assert_closed(s, reader)

    def test_http10_with_and_without_keep_alive(self):
        s, reader = self.open()
        for _ in range(2):
            s.sendall(b"GET /ws HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
            reply = reader.read()
            self.assertEqual(reply.raw_head.split(b"\r\n")[0], b"HTTP/1.1 200 OK")
            self.assertEqual(reply.header("Connection"), "keep-alive")
            self.assertEqual(reply.body, b"WebSocket coming soon")
        s.sendall(b"GET /ws HTTP/1.0\r\n\r\n")
        reply = reader.read()
        self.assertEqual(reply.header("Connection"), "close")
        self.assertEqual(reply.body, b"WebSocket coming soon")
        self.assert_closed(s, reader)

    def test_pipelined_requests_in_one_send(self):
        s, reader = self.open()
        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n"
                  b"HEAD /ws HTTP/1.1\r\nHost: a\r\n\r\n"
                  b"POST /ws HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello"
                  b"GET /api/history HTTP/1.1\r\nHost: a\r\n\r\n"
                  b"GET /ws HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertTrue(reader.read().body.startswith(HEALTH_BODY_PREFIX))
        head = reader.read(head_request=True)
        self.assertEqual(head.header("Content-Length"), "21")
        self.assertEqual(reader.read().body, b"WebSocket coming soon")
        self.assertIn(b'"history":[]', reader.read().body)
        self.assertEqual(reader.read().body, b"WebSocket coming soon")
        self.assert_closed(s, reader)

    def test_bytes_after_a_wait_and_a_pipelined_head_cut_short(self):
        # Between requests the connection holds no buffer, or one with a read
        # posted: it must wake for a head sent in pieces, and keep a pipelined
        # head's first part instead of waiting, empty-handed, for bytes
        # already read.
        s, reader = self.open()
        s.sendall(b"GET /ws HTTP/1.1\r\nHost: a\r\n\r\n")
        self.assertEqual(reader.read().body, b"WebSocket coming soon")
        for piece in (b"G", b"ET /api/health HTTP/1.1\r\n", b"Host: a\r\n\r\nGET /ws HT"):
            s.sendall(piece)
        self.assertTrue(reader.read().body.startswith(HEALTH_BODY_PREFIX))
        s.sendall(b"TP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n")
        self.assertEqual(reader.read().body, b"WebSocket coming soon")
        self.assert_closed(s, reader)

    def test_more_keep_alive_connections_than_wait_reading(self):
        # The connections served last wait with a read posted, a few hundred
        # at most; each one served after them evicts the oldest, which must
        # wake all the same, for a whole head or one sent in pieces.
        served = [self.open() for _ in range(320)]
        for s, reader in served:
            s.sendall(b"GET /ws HTTP/1.1\r\nHost: a\r\n\r\n")
            self.assertEqual(reader.read().body, b"WebSocket coming soon")
        for i, (s, reader) in enumerate(served):
            if i % 2:
                s.sendall(b"GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n")
            else:
                s.sendall(b"GET /api/health HT")
                s.sendall(b"TP/1.1\r\nHost: a\r\n\r\n")
            self.assertTrue(reader.read().body.startswith(HEALTH_BODY_PREFIX), i)

    def test_idle_connections_closed_by_their_clients_are_let_go(self):
        def service_descriptors():
            return len(os.listdir("/proc/%d/fd" % self.svc.pid()))

        before = service_descriptors()
        fresh = [connect() for _ in range(20)]
        served = [self.open() for _ in range(20)]
        for s, reader in served:
            s.sendall(b"GET /ws HTTP/1.1\r\nHost: a\r\n\r\n")
            self.assertEqual(reader.read().status, 200)
        # A reply on a fresh connection: every one before it was accepted.
        self.assertEqual(get("/api/health").status, 200)
        self.assertGreaterEqual(service_descriptors(), before + 40)
        for s in fresh + [s for s, _ in served]:
            s.close()
        self.assertTrue(wait_for(lambda: service_descriptors() <= before),
                        "%d descriptors open, %d before" % (service_descriptors(), before))

    def test_unread_bodies_are_skipped(self):
        bodies = [
            ("length", b"Content-Length: 11\r\n\r\nhello world"),
            ("empty length", b"Content-Length: 0\r\n\r\n"),
            ("chunked", b"Transfer-Encoding: chunked\r\n\r\n"
                        b"5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\n"),
            ("chunked, upper case", b"Transfer-Encoding: CHUNKED\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
            ("just under the cap", b"Content-Length: 262144\r\n\r\n" + b"x" * 262144),
            ("chunked near the cap", b"Transfer-Encoding: chunked\r\n\r\n"
                                     + b"10000\r\n" + b"y" * 0x10000 + b"\r\n0\r\n\r\n"),
        ]
        s, reader = self.open()
        for name, rest in bodies:
            with self.subTest(name):
                s.sendall(b"POST /api/cache/clear HTTP/1.1\r\nHost: a\r\n" + rest)
                self.assertIn("缓存已清除".encode(), reader.read().body)
                # The body did not become the next request.
                s.sendall(b"GET /ws HTTP/1.1\r\nHost: a\r\n\r\n")
                reply = reader.read()
                self.assertEqual((reply.status, reply.body), (200, b"WebSocket coming soon"))

    def test_large_body_closes_after_the_reply(self):
        cases = [
            ("length", b"Content-Length: 10000000\r\n\r\n" + b"z" * 100000),
            ("chunked", b"Transfer-Encoding: chunked\r\n\r\n"
                        + (b"8000\r\n" + b"z" * 0x8000 + b"\r\n") * 12),
        ]
        for name, rest in cases:
            with self.subTest(name):
                s, reader = self.open()
                s.sendall(b"POST /api/health HTTP/1.1\r\nHost: a\r\n" + rest)
                reply = reader.read()
                self.assertTrue(reply.body.startswith(HEALTH_BODY_PREFIX))
                if name == "length":
                    # Known in advance, so the reply says it.
                    self.assertEqual(reply.header("Connection"), "close")
                self.assert_closed(s, reader)

    def test_expect_continue_without_the_body_closes(self):
        s, reader = self.open()
        s.sendall(b"PUT /api/health HTTP/1.1\r\nHost: a\r\nExpect: 100-Continue\r\n"
                  b"Content-Length: 5\r\n\r\n")
        reply = reader.read()
        self.assertEqual((reply.status, reply.header("Connection")), (200, "close"))
        self.assert_closed(s, reader)

    def test_head_has_no_body_but_the_get_length(self):
        get_reply = request("GET", "/ws")
        s, reader = self.open()
        s.sendall(b"HEAD /ws HTTP/1.1\r\nHost: a\r\n\r\n")
        head = reader.read(head_request=True)
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("Content-Length"), get_reply.header("Content-Length"))
        self.assertEqual(head.header("Content-Type"), "text/plain; charset=utf-8")
        # Nothing follows the head: the next reply starts right away.
        s.sendall(b"GET /api/health HTTP/1.1\r\nHost: a\r\n\r\n")
        self.assertTrue(reader.read().body.startswith(HEALTH_BODY_PREFIX))

    def test_absolute_form_target_is_routed_by_its_path(self):
        reply = request("GET", "http://localhost:19527/api/health?x=1")
        self.assertTrue(reply.body.startswith(HEALTH_BODY_PREFIX))
        self.assertEqual(request("GET", "http://localhost:19527/ws").body,
                         b"WebSocket coming soon")
        self.assertTrue(request("GET", "ftp://h/api/health").body.startswith(HEALTH_BODY_PREFIX))
        # The path as received: an empty one is made canonical by a redirect.
        for target, location in (("http://localhost:19527", "/"), ("http://h?x=1", "/?x=1"),
                                 ("HTTP://h//api/health", "/api/health")):
            with self.subTest(target):
                reply = request("GET", target)
                self.assertEqual((reply.status, reply.header("Location")), (307, location))

    def test_asterisk_with_another_method(self):
        s, reader = self.open()
        s.sendall(b"GET * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")
        reply = reader.read()
        self.assertEqual((reply.status, reply.header("Connection")), (400, "keep-alive"))
        s.sendall(b"GET * HTTP/1.1\r\nHost: a\r\n\r\n")
        reply = reader.read()
        self.assertEqual((reply.status, reply.header("Connection")), (400, "close"))
        self.assert_closed(s, reader)

    def test_both_address_families(self):
        for family in (socket.AF_INET, socket.AF_INET6):
            with self.subTest(family=family):
                reply = request("GET", "/api/health", family=family)
                self.assertEqual(reply.status, 200)
                self.assertTrue(reply.body.startswith(HEALTH_BODY_PREFIX))
                reply = request("GET", "/ws", version="HTTP/1.0", family=family)
                self.assertEqual(reply.body, b"WebSocket coming soon")


class FileReplies(unittest.TestCase):
    """Bodies streamed from files arrive whole, sniffed when unnamed."""

    def test_large_file_and_sniffed_type(self):
        blob = bytes(range(256)) * (3 * 4096 + 7)
        files = {"blob.bin": blob, "page": "<!DOCTYPE html><p>hi</p>"}
        with Service(web_files=files):
            s = connect()
            try:
                s.sendall(b"GET /blob.bin HTTP/1.1\r\nHost: a\r\n\r\n"
                          b"GET /page HTTP/1.1\r\nHost: a\r\n\r\n")
                reader = ReplyReader(s)
                reply = reader.read()
                self.assertEqual(reply.status, 200)
                self.assertEqual(int(reply.header("Content-Length")), len(blob))
                self.assertEqual(reply.body, blob)
                page = reader.read()
                self.assertEqual(page.header("Content-Type"), "text/html; charset=utf-8")
                self.assertEqual(page.body, b"<!DOCTYPE html><p>hi</p>")
            finally:
                s.close()


if __name__ == "__main__":
    unittest.main()
