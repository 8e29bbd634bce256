"""What is behind every port, from a fixture sysfs seen as /sys: which of the kernel's serial
ports are listed, each one's USB identity, boards, stable paths, the USB devices without a port,
a board plugged while the service runs, and no device node opened for any of it."""

import os
import shutil
import subprocess
import time
import unittest

import harness
import sysfs_fixture
from harness import (EventReader, NodeService, Service, ServiceTestCase, facts, get,
                     holders_of)

USB = "/sys/devices/pci0000:00/0000:00:14.0/usb1"


def by_path(data):
    return {node["path"]: node for node in data["nodes"]}


class DeskOfBoards(ServiceTestCase):
    @classmethod
    def make_service(cls):
        return Service(sys_tree=sysfs_fixture.BOARDS, dev_entries=["cu.usbserial-1420"])

    def test_which_ports_are_listed(self):
        data = facts(get("/api/nodes"))
        self.assertEqual([node["path"] for node in data["nodes"]], [
            "/dev/cu.usbserial-1420",  # a Mac-style node is listed as before
            "/dev/rfcomm0",            # Bluetooth
            "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyACM2",
            "/dev/ttyS0",              # a UART, before 6.5's layout
            "/dev/ttyS4",              # a UART, in 6.5's
            "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3", "/dev/ttyUSB4",
        ])
        # Left out: placeholder 8250 ports (ttyS1 to ttyS3), a virtual console, ptys, the console.

    def test_each_ports_identity(self):
        nodes = by_path(facts(get("/api/nodes")))
        # path: vid, pid, serial, manufacturer, product, interface, location, driver
        expected = {
            "/dev/ttyUSB0": (0x0403, 0x6001, "A50285BI", "FTDI", "FT232R USB UART", 0, "1-1",
                             "ftdi_sio"),
            "/dev/ttyUSB1": (0x0403, 0x6010, None, "FTDI", "Dual RS232-HS", 0, "1-2", "ftdi_sio"),
            "/dev/ttyUSB2": (0x0403, 0x6010, None, "FTDI", "Dual RS232-HS", 1, "1-2", "ftdi_sio"),
            "/dev/ttyUSB3": (0x10c4, 0xea60, "0001", "Silicon Labs",
                             "CP2102 USB to UART Bridge Controller", 0, "1-3", "cp210x"),
            "/dev/ttyUSB4": (0x1a86, 0x7523, None, None, "USB Serial", 0, "1-4", "ch341"),
            "/dev/ttyACM0": (0x2e8a, 0x0005, "e6614c311b7e8f35", "MicroPython",
                             "Board in FS mode", 0, "1-5", "cdc_acm"),
            "/dev/ttyACM1": (0x303a, 0x1001, "F4:12:FA:4F:9D:10", "Espressif",
                             "USB JTAG/serial debug unit", 0, "1-6.2", "cdc_acm"),
            "/dev/ttyACM2": (0x0483, 0x374b, "0671FF485550755187121423", "STMicroelectronics",
                             "STM32 STLink", 2, "1-7", "cdc_acm"),
        }
        for path, want in expected.items():
            with self.subTest(path=path):
                usb = nodes[path]["usb"]
                self.assertEqual((usb["vid"], usb["pid"], usb["serial"], usb["manufacturer"],
                                  usb["product"], usb["interface"], usb["location"],
                                  usb["driver"]), want)
                self.assertEqual(nodes[path]["board"], "usb:" + want[6])
        for path in ("/dev/ttyS0", "/dev/ttyS4", "/dev/rfcomm0", "/dev/cu.usbserial-1420"):
            with self.subTest(path=path):
                self.assertIsNone(nodes[path]["usb"])
                self.assertIsNone(nodes[path]["identity"])
        self.assertIs(nodes["/dev/rfcomm0"]["bluetooth"], True)
        self.assertEqual(nodes["/dev/ttyUSB3"]["identity"]["kind"], "chip")

    def test_boards_and_stable_paths(self):
        nodes = by_path(facts(get("/api/nodes")))
        boards = {}
        for path, node in nodes.items():
            boards.setdefault(node["board"], []).append(path)
        # The two channels of the FT2232H are one board; every other port is a board of its own.
        self.assertEqual(sorted(p for p in boards.values() if len(p) > 1),
                         [["/dev/ttyUSB1", "/dev/ttyUSB2"]])
        self.assertEqual(nodes["/dev/ttyUSB0"]["stable_paths"], [
            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
            "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0",
        ])
        self.assertEqual(nodes["/dev/ttyS0"]["stable_paths"], [])

    def test_usb_devices_without_a_port(self):
        portless = facts(get("/api/nodes"))["usb_without_port"]
        # The RP2040 in BOOTSEL; the hub, the root hub and the ports' own devices are not there.
        self.assertEqual([(d["vid"], d["pid"], d["serial"], d["location"], d["reason"])
                          for d in portless],
                         [(0x2e8a, 0x0003, "E0C9125B0D9B", "1-8", "bootloader")])
        self.assertEqual(portless[0]["identity"]["mode"], "bootloader_without_port")

    def test_the_scan_lists_only_its_own_nodes(self):
        scan = harness.json.loads(get("/api/scan").body)["data"]
        self.assertEqual([port["port_name"] for port in scan["serial_ports"]],
                         ["/dev/cu.usbserial-1420"])


class HoldersOfKernelPorts(unittest.TestCase):
    def test_an_open_of_a_kernel_port_is_seen_at_once(self):
        with NodeService(sys_tree=sysfs_fixture.BOARDS) as svc:
            facts(get("/api/nodes"))  # facts collected, then the open
            pid = svc.hold("picocom", "ttyACM0")
            try:
                # No wait for facts to age: the open itself marks them old.
                self.assertEqual(holders_of(facts(get("/api/nodes")), "/dev/ttyACM0"),
                                 [{"pid": pid, "command": "picocom"}])
            finally:
                svc.release(pid)
            self.assertEqual(holders_of(facts(get("/api/nodes")), "/dev/ttyACM0"), [])


# A CP2102 on port 9, as the kernel adds it: the device, its interface and port, then the node.
PLUGGED = """
at sys/devices/pci0000:00/0000:00:14.0/usb1/1-9
file ./idVendor 10c4
file ./idProduct ea60
file ./bDeviceClass 00
file ./manufacturer Silicon Labs
file ./serial 0042
link ./subsystem /sys/bus/usb
file ./1-9:1.0/bInterfaceNumber 00
link ./1-9:1.0/subsystem /sys/bus/usb
link ./1-9:1.0/driver /sys/bus/usb/drivers/cp210x
link ./1-9:1.0/ttyUSB9/subsystem /sys/bus/usb-serial
link ./1-9:1.0/ttyUSB9/tty/ttyUSB9/device /sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.0/ttyUSB9
link ./1-9:1.0/ttyUSB9/tty/ttyUSB9/subsystem /sys/class/tty
link sys/bus/usb/devices/1-9 /sys/devices/pci0000:00/0000:00:14.0/usb1/1-9
link sys/class/tty/ttyUSB9 /sys/devices/pci0000:00/0000:00:14.0/usb1/1-9/1-9:1.0/ttyUSB9/tty/ttyUSB9
""".strip().splitlines()


class PlugAtRuntime(unittest.TestCase):
    def test_a_plugged_board_reaches_the_stream_with_its_identity(self):
        with Service(sys_tree=sysfs_fixture.BOARDS) as svc:
            reader = EventReader()
            try:
                reader.next_event()
                sysfs_fixture.build(PLUGGED, {"sys": svc.sys, "dev": svc.dev})
                open(os.path.join(svc.dev, "ttyUSB9"), "w").close()

                def plugged(data):
                    nodes = by_path(data["facts"] or {"nodes": []})
                    usb = nodes.get("/dev/ttyUSB9", {}).get("usb")
                    return usb is not None and usb["serial"] == "0042"
                data = reader.until(plugged)[-1][1]
                self.assertIn("/dev/ttyUSB9", data["added"])
                node = by_path(data["facts"])["/dev/ttyUSB9"]
                self.assertEqual((node["usb"]["location"], node["board"]), ("1-9", "usb:1-9"))
            finally:
                reader.close()


def usb_device_lines(location, vid, pid):
    """A USB device with no tty below it, as the kernel adds one whose driver made no port."""
    return ("""
at sys/devices/pci0000:00/0000:00:14.0/usb1/%(loc)s
file ./idVendor %(vid)s
file ./idProduct %(pid)s
file ./bDeviceClass 00
link ./subsystem /sys/bus/usb
file ./%(loc)s:1.0/bInterfaceNumber 00
link ./%(loc)s:1.0/subsystem /sys/bus/usb
link sys/bus/usb/devices/%(loc)s /sys/devices/pci0000:00/0000:00:14.0/usb1/%(loc)s
""" % {"loc": location, "vid": vid, "pid": pid}).strip().splitlines()


class PortlessAtRuntime(unittest.TestCase):
    def test_a_bootloader_at_once_and_a_bridge_without_driver_after_two_seconds(self):
        # Without the desk's own RP2040, so that what comes is all the test's.
        with Service(sys_tree=sysfs_fixture.BOARDS,
                     sys_lines=["remove sys/bus/usb/devices/1-8"]) as svc:
            reader = EventReader()
            try:
                _, first = reader.next_event()
                self.assertEqual(first["facts"]["usb_without_port"], [])

                def portless(data):
                    return [(d["location"], d["reason"])
                            for d in (data["facts"] or {}).get("usb_without_port", [])]
                # A board in BOOTSEL: a USB device and, from its drive, an entry in /dev.
                sysfs_fixture.build(usb_device_lines("1-10", "2e8a", "0003"),
                                    {"sys": svc.sys, "dev": svc.dev})
                open(os.path.join(svc.dev, "sdb"), "w").close()
                reader.until(lambda data: portless(data) == [("1-10", "bootloader")])
                # A CH340K without its driver makes nothing in /dev; the next change there
                # brings it, held back until it has gone two seconds without a node.
                sysfs_fixture.build(usb_device_lines("1-11", "1a86", "7522"),
                                    {"sys": svc.sys, "dev": svc.dev})
                open(os.path.join(svc.dev, "sdc"), "w").close()
                seen = time.monotonic()
                reader.until(lambda data: ("1-11", "no_driver") in portless(data), timeout=8)
                self.assertGreaterEqual(time.monotonic() - seen, 1.5)
            finally:
                reader.close()


@unittest.skipUnless(shutil.which("strace"), "strace is missing (apt-get install strace)")
class NothingIsOpened(unittest.TestCase):
    def test_no_device_node_is_opened(self):
        svc = Service(sys_tree=sysfs_fixture.BOARDS)
        log = os.path.join(svc.tmp, "strace.log")
        wrapper = os.path.join(svc.bin, "traced")
        with open(wrapper, "w") as f:
            f.write('#!/bin/sh\nexec strace -f -qq -o "%s" -e trace=open,openat,openat2 "%s"\n'
                    % (log, harness.BINARY))
        os.chmod(wrapper, 0o755)
        binary, harness.BINARY = harness.BINARY, wrapper
        try:
            svc.start()
            reader = EventReader()
            try:
                reader.next_event()
            finally:
                reader.close()
            facts(get("/api/nodes"))
            subprocess.run([os.environ.get("VARNELCTL_BINARY", ""), "list"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
            # strace passes no signal on to the service: the service itself is told to end.
            subprocess.run(["pkill", "-TERM", "-P", str(svc.pid())], check=False)
            svc.stop()
            with open(log) as f:
                trace = f.read()
        finally:
            harness.BINARY = binary
            svc.stop()
            shutil.rmtree(svc.tmp, ignore_errors=True)
        opened = [line for line in trace.splitlines()
                  if "/dev/tty" in line or "/dev/rfcomm" in line or "/dev/cu." in line]
        self.assertEqual(opened, [])
        # The trace saw the service read sysfs, so it traced the right process.
        self.assertIn("/sys/class/tty", trace)


if __name__ == "__main__":
    unittest.main()
