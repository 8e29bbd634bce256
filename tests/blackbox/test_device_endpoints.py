"""The device endpoints of the built binary over a fixture /dev: exact reply bytes, escaping of
odd node names, and concurrent scans."""

import os
import re
import shutil
import threading
import time
import unittest

from harness import Service, get, request

# Entries that are not serial nodes: none of them may show up.
DISTRACTORS = ["console", "ttys000", "ttyS0", "cu", "CU.x", "cu.test/", "tty"]

TIME = re.compile(rb',"time_ms":(\d+)\}\n$')


def data_of(reply):
    """The envelope's body with "time_ms" checked against the clock and cut off."""
    m = TIME.search(reply.body)
    assert m, reply.body
    assert abs(int(m.group(1)) - time.time() * 1000) < 10000, reply.body
    return reply.body[:m.start()] + b"}\n"


def success(data):
    return b'{"success":true,"data":' + data + b"}\n"


class ServiceCase(unittest.TestCase):
    """One service per class, over the fixture /dev the class names."""
    DEV = []
    EXTRA_NAMES = []  # bytes names, made in the fixture before the start

    @classmethod
    def setUpClass(cls):
        cls.svc = Service(dev_entries=cls.DEV)
        for name in cls.EXTRA_NAMES:
            os.close(os.open(os.path.join(os.fsencode(cls.svc.dev), name), os.O_CREAT | os.O_WRONLY))
        cls.svc.start()

    @classmethod
    def tearDownClass(cls):
        cls.svc.stop()
        shutil.rmtree(cls.svc.tmp, ignore_errors=True)


class OneAdapter(ServiceCase):
    DEV = ["cu.usbserial-1420", "tty.usbserial-1420"] + DISTRACTORS

    SCAN = success(
        b'{"serial_ports":[{"port_name":"/dev/cu.usbserial-1420","description":"/dev/cu.usbserial-1420",'
        b'"vid":0,"pid":0,"serial_number":"","is_usb":true},{"port_name":"/dev/tty.usbserial-1420",'
        b'"description":"/dev/tty.usbserial-1420","vid":0,"pid":0,"serial_number":"","is_usb":true}],'
        b'"usb_devices":[{"vid":0,"pid":0,"vendor_name":"","product_name":"/dev/cu.usbserial-1420",'
        b'"serial_number":"","port_name":"/dev/cu.usbserial-1420","device_class":"serial"},'
        b'{"vid":0,"pid":0,"vendor_name":"","product_name":"/dev/tty.usbserial-1420",'
        b'"serial_number":"","port_name":"/dev/tty.usbserial-1420","device_class":"serial"}]}')
    # Each device is probed on its own node.
    QUICK = success(
        b'{"devices":[{"device_class":"serial","needs_probe":true,"pid":0,'
        b'"port_name":"/dev/cu.usbserial-1420","vid":0},{"device_class":"serial","needs_probe":true,'
        b'"pid":0,"port_name":"/dev/tty.usbserial-1420","vid":0}],"total":2}')

    def test_replies_byte_for_byte_whatever_the_method(self):
        for target, expected in (("/api/scan", self.SCAN), ("/api/quick-detect", self.QUICK)):
            for method in ("GET", "POST", "DELETE"):
                with self.subTest(target=target, method=method):
                    reply = request(method, target + "?ignored=1", body=b"x",
                                    headers={"Content-Length": "1"})
                    self.assertEqual(reply.status, 200)
                    self.assertEqual(reply.header("Content-Type"), "application/json")
                    self.assertEqual(reply.header("Access-Control-Allow-Origin"), "*")
                    self.assertEqual(data_of(reply), expected)

    def test_concurrent_scans_each_get_a_complete_reply(self):
        problems = []

        def client():
            for _ in range(5):
                for target, expected in (("/api/scan", self.SCAN),
                                         ("/api/quick-detect", self.QUICK)):
                    try:
                        got = data_of(get(target))
                    except Exception as e:  # a cut or malformed reply
                        problems.append("%s: %r" % (target, e))
                        continue
                    if got != expected:
                        problems.append("%s: %r" % (target, got))

        threads = [threading.Thread(target=client) for _ in range(20)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=60)
        self.assertEqual(problems, [])


class NoSerialNodes(ServiceCase):
    DEV = DISTRACTORS

    def test_empty_lists(self):
        self.assertEqual(data_of(get("/api/scan")), success(b'{"serial_ports":[],"usb_devices":[]}'))
        self.assertEqual(data_of(get("/api/quick-detect")), success(b'{"devices":[],"total":0}'))


class OddNodeNames(ServiceCase):
    DEV = ["tty.link->console", "cu.dangling->nowhere"]
    EXTRA_NAMES = [b'cu.a<b&c"d\xffe', "tty.模块>".encode()]

    def test_names_are_escaped_html_safe(self):
        odd = b'/dev/cu.a\\u003cb\\u0026c\\"d\\ufffde'
        cjk = "/dev/tty.模块\\u003e".encode()
        dangling = b"/dev/cu.dangling"
        link = b"/dev/tty.link"

        def port(path):
            return (b'{"port_name":"' + path + b'","description":"' + path +
                    b'","vid":0,"pid":0,"serial_number":"","is_usb":true}')

        def device(path):
            return (b'{"vid":0,"pid":0,"vendor_name":"","product_name":"' + path +
                    b'","serial_number":"","port_name":"' + path + b'","device_class":"serial"}')

        def entry(path):
            return (b'{"device_class":"serial","needs_probe":true,"pid":0,"port_name":"' + path +
                    b'","vid":0}')

        order = [odd, dangling, link, cjk]  # byte order of the names
        self.assertEqual(
            data_of(get("/api/scan")),
            success(b'{"serial_ports":[' + b",".join(map(port, order)) + b'],"usb_devices":[' +
                    b",".join(map(device, order)) + b"]}"))
        self.assertEqual(
            data_of(get("/api/quick-detect")),
            success(b'{"devices":[' + b",".join(map(entry, order)) + b'],"total":4}'))


if __name__ == "__main__":
    unittest.main()
