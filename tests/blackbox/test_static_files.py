"""The static file server of the built binary: which file answers which path,
redirects, listings, content types, conditional and range requests, error
replies, and requests that try to leave the web root."""

import hashlib
import os
import unittest

from harness import Service, exchange, get, request

HUNDRED = b"".join(b"X%02d-456789" % i for i in range(10))  # offsets show in the body

WEB_FILES = {
    "index.html": "<p>home</p>",
    "app.js": "console.log(1)",
    "hundred.bin": HUNDRED,
    "notes": "just text\n",
    "page": "\n\t <!DOCTYPE HTML><title>x</title>",
    "empty": b"",
    "sub/index.html": "<p>sub</p>",
    "list dir/a&b.txt": "ab",
    "list dir/z.css": "z{}",
    "list dir/inner/x": "x",
    "list dir/c:d": "c",
    "list dir/.hidden": "h",
}

NOT_FOUND_BODY = b"404 page not found\n"
SECRET = b"secret outside the web root"


def error_reply_ok(test, reply, status, body):
    test.assertEqual(reply.status, status)
    test.assertEqual(reply.header("Content-Type"), "text/plain; charset=utf-8")
    test.assertEqual(reply.header("X-Content-Type-Options"), "nosniff")
    test.assertIsNone(reply.header("Last-Modified"))
    test.assertEqual(reply.body, body)


class StaticFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.svc = Service(web_files=WEB_FILES)
        # Beside the web root, in the working directory: never to be served.
        with open(os.path.join(cls.svc.work, "secret.txt"), "wb") as f:
            f.write(SECRET)
        os.symlink("app.js", os.path.join(cls.svc.web, "link.js"))
        os.utime(os.path.join(cls.svc.web, "hundred.bin"), (784111777, 784111777))
        cls.svc.start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.__exit__(None, None, None)

    def test_paths_redirects_and_types(self):
        cases = [
            # target, status, Location, Content-Type, body
            ("/", 200, None, "text/html; charset=utf-8", b"<p>home</p>"),
            ("/index.html", 301, "./", None, b""),
            ("/index.html?a=1", 301, "./?a=1", None, b""),
            ("/sub/index.html", 301, "./", None, b""),
            ("/sub", 301, "sub/", None, b""),
            ("/sub?q=x", 301, "sub/?q=x", None, b""),
            ("/sub/", 200, None, "text/html; charset=utf-8", b"<p>sub</p>"),
            ("/app.js/", 301, "../app.js", None, b""),
            ("/app.js", 200, None, "text/javascript; charset=utf-8", b"console.log(1)"),
            ("/link.js", 200, None, "text/javascript; charset=utf-8", b"console.log(1)"),
            ("/notes", 200, None, "text/plain; charset=utf-8", b"just text\n"),
            ("/page", 200, None, "text/html; charset=utf-8", b"\n\t <!DOCTYPE HTML><title>x</title>"),
            ("/empty", 200, None, "text/plain; charset=utf-8", b""),
            ("/api/health/", 404, None, "text/plain; charset=utf-8", NOT_FOUND_BODY),
            ("/API/HEALTH", 404, None, "text/plain; charset=utf-8", NOT_FOUND_BODY),
            ("/ws/", 404, None, "text/plain; charset=utf-8", NOT_FOUND_BODY),
            ("/app.js/more", 404, None, "text/plain; charset=utf-8", NOT_FOUND_BODY),
            # Too long a name is neither missing nor forbidden.
            ("/" + "n" * 256, 500, None, "text/plain; charset=utf-8",
             b"500 Internal Server Error\n"),
        ]
        for target, status, location, ctype, body in cases:
            with self.subTest(target=target):
                reply = get(target)
                self.assertEqual(reply.status, status)
                self.assertEqual(reply.header("Location"), location)
                if ctype:
                    self.assertEqual(reply.header("Content-Type"), ctype)
                self.assertEqual(reply.body, body)
                if status == 404:
                    self.assertEqual(reply.header("X-Content-Type-Options"), "nosniff")

    def test_file_reply_headers(self):
        reply = get("/hundred.bin")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.body, HUNDRED)
        self.assertEqual(reply.header("Content-Length"), "100")
        self.assertEqual(reply.header("Accept-Ranges"), "bytes")
        self.assertEqual(reply.header("Last-Modified"), "Sun, 06 Nov 1994 08:49:37 GMT")

        head = request("HEAD", "/hundred.bin")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.header("Content-Length"), "100")
        self.assertEqual(head.body, b"")

    def test_listing_byte_for_byte(self):
        reply = get("/list%20dir/")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "text/html; charset=utf-8")
        self.assertIsNotNone(reply.header("Last-Modified"))
        self.assertEqual(reply.body, (
            b"<!doctype html>\n"
            b"<meta name=\"viewport\" content=\"width=device-width\">\n"
            b"<pre>\n"
            b"<a href=\".hidden\">.hidden</a>\n"
            b"<a href=\"a&amp;b.txt\">a&amp;b.txt</a>\n"
            b"<a href=\"./c:d\">c:d</a>\n"
            b"<a href=\"inner/\">inner/</a>\n"
            b"<a href=\"z.css\">z.css</a>\n"
            b"</pre>\n"))
        self.assertEqual(get("/list%20dir").header("Location"), "list%20dir/")

        again = get("/list%20dir/", {"If-Modified-Since": reply.header("Last-Modified")})
        self.assertEqual(again.status, 304)
        self.assertEqual(again.body, b"")
        self.assertIsNone(again.header("Content-Type"))

    def test_conditional_requests(self):
        cases = [
            ({"If-Modified-Since": "Sun, 06 Nov 1994 08:49:37 GMT"}, 304),
            ({"If-Modified-Since": "Sunday, 06-Nov-94 08:49:38 GMT"}, 304),
            ({"If-Modified-Since": "Sun Nov  6 08:49:36 1994"}, 200),
            ({"If-Unmodified-Since": "Sun, 06 Nov 1994 08:49:36 GMT"}, 412),
            ({"If-Match": "\"x\""}, 412),
            ({"If-Match": "*", "If-Unmodified-Since": "Sun, 06 Nov 1994 08:49:36 GMT"}, 200),
            ({"If-None-Match": "*"}, 304),
            ({"If-None-Match": "\"x\"", "If-Modified-Since": "Sun, 06 Nov 1994 08:49:37 GMT"}, 200),
        ]
        for headers, status in cases:
            with self.subTest(headers=headers):
                reply = get("/hundred.bin", headers)
                self.assertEqual(reply.status, status)
                if status != 200:
                    self.assertEqual(reply.body, b"")
                    self.assertIsNone(reply.header("Content-Type"))
                    self.assertEqual(reply.header("Last-Modified"),
                                     "Sun, 06 Nov 1994 08:49:37 GMT")

    def test_ranges(self):
        reply = get("/hundred.bin", {"Range": "bytes=0-9"})
        self.assertEqual(reply.status, 206)
        self.assertEqual(reply.header("Content-Range"), "bytes 0-9/100")
        self.assertEqual(reply.header("Content-Length"), "10")
        self.assertEqual(reply.body, HUNDRED[:10])

        self.assertEqual(get("/hundred.bin", {"Range": "bytes=-5"}).body, HUNDRED[95:])

        refused = get("/hundred.bin", {"Range": "bytes=200-300"})
        error_reply_ok(self, refused, 416, b"invalid range: failed to overlap\n")
        self.assertEqual(refused.header("Content-Range"), "bytes */100")

        error_reply_ok(self, get("/hundred.bin", {"Range": "bytes=5-1"}), 416, b"invalid range\n")

        for headers in ({"Range": "bytes=0-99,0-99"},
                        {"Range": "bytes=0-9", "If-Range": "Sun, 06 Nov 1994 08:49:38 GMT"}):
            with self.subTest(headers=headers):
                whole = get("/hundred.bin", headers)
                self.assertEqual(whole.status, 200)
                self.assertEqual(whole.body, HUNDRED)

        empty = get("/empty", {"Range": "bytes=0-9"})
        self.assertEqual(empty.status, 200)
        self.assertEqual(empty.body, b"")

    def test_multipart_ranges_parse_back(self):
        reply = get("/hundred.bin", {"Range": "bytes=0-4,20-29,-3"})
        self.assertEqual(reply.status, 206)
        ctype = reply.header("Content-Type")
        prefix = "multipart/byteranges; boundary="
        self.assertTrue(ctype.startswith(prefix), ctype)
        boundary = ctype[len(prefix):].encode()
        self.assertEqual(int(reply.header("Content-Length")), len(reply.body))

        whole_type = get("/hundred.bin").header("Content-Type").encode()
        body = reply.body
        self.assertTrue(body.endswith(b"\r\n--" + boundary + b"--\r\n"))
        parts = body[:-len(b"\r\n--" + boundary + b"--\r\n")].split(b"--" + boundary + b"\r\n")
        self.assertEqual(parts[0], b"")
        got = []
        for part in parts[1:]:
            head, data = part.split(b"\r\n\r\n", 1)
            if data.endswith(b"\r\n"):
                data = data[:-2]
            fields = dict(line.split(b": ", 1) for line in head.split(b"\r\n"))
            self.assertEqual(fields[b"Content-Type"], whole_type)
            got.append((fields[b"Content-Range"], data))
        self.assertEqual(got, [
            (b"bytes 0-4/100", HUNDRED[0:5]),
            (b"bytes 20-29/100", HUNDRED[20:30]),
            (b"bytes 97-99/100", HUNDRED[97:]),
        ])

    def test_no_request_leaves_the_web_root(self):
        targets = [
            b"/../secret.txt", b"/..%2fsecret.txt", b"/%2e%2e/secret.txt",
            b"/%2E%2E%2Fsecret.txt", b"/sub/..%2f..%2fsecret.txt", b"/sub/%2e%2e/%2e%2e/secret.txt",
            b"//../secret.txt", b"/..\\secret.txt", b"/%5c..%5csecret.txt", b"/..%00/secret.txt",
            b"/%2e%2e%2f%2e%2e%2fwork/secret.txt", b"/%00../secret.txt", b"/.%2e/secret.txt",
            b"/sub/../../secret.txt", b"/web/../secret.txt",
        ]
        for target in targets:
            with self.subTest(target=target):
                raw = exchange(b"GET " + target + b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                self.assertNotIn(SECRET, raw)
                status = int(raw.split(b" ", 2)[1])
                self.assertIn(status, (307, 400, 404))
                if status == 307:
                    # The canonical path the router offers resolves inside the root.
                    location = [line for line in raw.split(b"\r\n")
                                if line.lower().startswith(b"location:")][0].split(b": ", 1)[1]
                    followed = exchange(b"GET " + location +
                                        b" HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
                    self.assertNotIn(SECRET, followed)

    def test_large_file_arrives_whole(self):
        data = os.urandom(3 * 1024 * 1024 + 17)
        with open(os.path.join(self.svc.web, "big.dat"), "wb") as f:
            f.write(data)
        reply = get("/big.dat")
        self.assertEqual(reply.status, 200)
        self.assertEqual(reply.header("Content-Type"), "application/octet-stream")
        self.assertEqual(hashlib.sha256(reply.body).digest(), hashlib.sha256(data).digest())


class WithoutWebRoot(unittest.TestCase):
    def test_every_path_is_missing_but_the_api_answers(self):
        with Service(with_web=False):
            for target in ("/", "/index.htm", "/a/b/"):
                with self.subTest(target=target):
                    error_reply_ok(self, get(target), 404, NOT_FOUND_BODY)
            self.assertEqual(get("/api/health").status, 200)
            self.assertEqual(get("/ws").body, b"WebSocket coming soon")


class WebRootCreatedLater(unittest.TestCase):
    def test_root_is_resolved_on_every_request(self):
        with Service(with_web=False) as svc:
            self.assertEqual(get("/").status, 404)
            os.makedirs(svc.web)
            with open(os.path.join(svc.web, "index.html"), "w") as f:
                f.write("<p>late</p>")
            self.assertEqual(get("/").body, b"<p>late</p>")
            with open(os.path.join(svc.web, "index.html"), "w") as f:
                f.write("<p>changed</p>")
            self.assertEqual(get("/").body, b"<p>changed</p>")


if __name__ == "__main__":
    unittest.main()
