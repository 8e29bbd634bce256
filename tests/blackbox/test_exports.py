"""varnelctl export ser2net and export labgrid on the desk of Linux boards of the sysfs fixture,
seen as the service sees it (its /dev and its /sys), through the service and by itself: every USB
serial port once under its name, opened by the link that stays its own, each TCP port the slot
its path picks, and a labgrid file with no line labgrid's template reads as a statement."""

import re
import shutil
import subprocess
import unittest

import sysfs_fixture
from harness import Service
from test_varnelctl import USAGE, run_on_desk

BY_ID = "/dev/serial/by-id/"
BY_PATH = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:"

# Each USB serial port of the desk: its name, the path ser2net opens, and what labgrid matches.
DESK = [
    ("board-in-fs-mode-e6614c311b7e8f35",
     BY_ID + "usb-MicroPython_Board_in_FS_mode_e6614c311b7e8f35-if00",
     {"ID_SERIAL_SHORT": "e6614c311b7e8f35"}),
    ("cp2102-1-3", BY_PATH + "3:1.0-port0", {"ID_PATH": "pci-0000:00:14.0-usb-0:3:1.0"}),
    ("dual-rs232-hs-1-2-if00", BY_PATH + "2:1.0-port0",
     {"ID_PATH": "pci-0000:00:14.0-usb-0:2:1.0"}),
    ("dual-rs232-hs-1-2-if01", BY_PATH + "2:1.1-port0",
     {"ID_PATH": "pci-0000:00:14.0-usb-0:2:1.1"}),
    ("ft232r-a50285bi", BY_ID + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
     {"ID_SERIAL_SHORT": "A50285BI"}),
    ("jtag-debug-unit-f4-12-fa-4f-9d-10",
     BY_ID + "usb-Espressif_USB_JTAG_serial_debug_unit_F4:12:FA:4F:9D:10-if00",
     {"ID_SERIAL_SHORT": "F4:12:FA:4F:9D:10"}),
    ("stm32-stlink-0671ff485550755187121423",
     BY_ID + "usb-STMicroelectronics_STM32_STLink_0671FF485550755187121423-if02",
     {"ID_SERIAL_SHORT": "'0671FF485550755187121423'"}),
    ("wch-ch340-1-4", BY_PATH + "4:1.0-port0", {"ID_PATH": "pci-0000:00:14.0-usb-0:4:1.0"}),
]


def fnv1a32(text):
    value = 2166136261
    for byte in text.encode():
        value = ((value ^ byte) * 16777619) & 0xFFFFFFFF
    return value


def ser2net_connections(text):
    """(name, accepter, connector) of each connection, in the file's order."""
    return re.findall(r"^connection: &(\S+)\n  accepter: (\S+)\n  connector: (\S+)\n"
                      r"  options:\n    kickolduser: true$", text, re.M)


def labgrid_resources(text):
    """{name: (cls, {key: value})} of the group's resources."""
    resources = {}
    for name, body in re.findall(r"^  (\S+):\n((?:    .*\n)+)", text, re.M):
        cls = re.search(r"^    cls: (\S+)$", body, re.M).group(1)
        resources[name] = (cls, dict(re.findall(r"^      (\w+): (\S+)$", body, re.M)))
    return resources


class ExportsOfTheDesk(unittest.TestCase):
    def test_ser2net_and_labgrid_with_the_service_and_without(self):
        svc = Service(sys_tree=sysfs_fixture.BOARDS)
        try:
            for service in svc.running_then_stopped():
                with self.subTest(service=service):
                    self.check_ser2net(svc)
                    self.check_labgrid(svc)
                    self.check_match_and_options(svc)
        finally:
            svc.stop()
            shutil.rmtree(svc.tmp, ignore_errors=True)

    def check_ser2net(self, svc):
        result = run_on_desk(svc, ["export", "ser2net"])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        text = result.stdout
        self.assertTrue(text.startswith(
            "%YAML 1.1\n---\n# Made by varnelctl export ser2net; load with: ser2net -c FILE\n"
            "# Listens on 127.0.0.1 only: "), text)
        connections = ser2net_connections(text)
        # Every USB serial port once; not the UARTs, not the Bluetooth port.
        self.assertEqual([(name, connector) for name, _, connector in connections],
                         [(name, "serialdev,%s,115200n81,local" % path)
                          for name, path, _ in DESK])
        for (name, accepter, _), (_, path, _) in zip(connections, DESK):
            with self.subTest(name=name):
                # No two ports of the desk collide: each its own slot.
                self.assertEqual(accepter, "telnet(rfc2217),tcp,127.0.0.1,%d"
                                 % (20000 + fnv1a32(path) % 1000))
        # The ports opened by the socket say why, on the line above.
        self.assertIn("\n# its serial number 0001 is a factory default many devices share: "
                      "bound to the USB socket\nconnection: &cp2102-1-3\n", text)
        self.assertIn("\n# no serial number: bound to the USB socket\n"
                      "connection: &wch-ch340-1-4\n", text)

    def check_labgrid(self, svc):
        result = run_on_desk(svc, ["export", "labgrid", "--group", "bench"])
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        text = result.stdout
        self.assertTrue(text.startswith(
            "## Made by varnelctl export labgrid; load with: labgrid-exporter FILE\nbench:\n"),
            text)
        for line in text.splitlines():
            if line.lstrip().startswith("#"):
                self.assertTrue(line.lstrip().startswith("##"), line)
        self.assertEqual(labgrid_resources(text),
                         {name: ("USBSerialPort", match) for name, _, match in DESK})
        self.assertEqual(text.count("\n    speed: 115200\n"), len(DESK))

    def check_match_and_options(self, svc):
        # One port, elsewhere and faster; and the machine's UART only when asked for.
        result = run_on_desk(svc, ["export", "ser2net", "--match", "*A50285BI", "--address",
                                    "0.0.0.0", "--port", "4000", "--baud", "921600"])
        self.assertEqual(result.returncode, 0, result.stderr)
        path = DESK[4][1]
        self.assertEqual(ser2net_connections(result.stdout),
                         [("ft232r-a50285bi", "telnet(rfc2217),tcp,0.0.0.0,%d"
                           % (4000 + fnv1a32(path) % 1000),
                           "serialdev,%s,921600n81,local" % path)])
        self.assertIn("\n# Listens on 0.0.0.0: the ports are shared with the network",
                      result.stdout)
        result = run_on_desk(svc, ["export", "labgrid", "--match", "ttyS0", "--group", "b"])
        self.assertEqual(labgrid_resources(result.stdout), {"ttys0": ("RawSerialPort", {})})
        self.assertIn("    port: /dev/ttyS0\n", result.stdout)
        # list takes the same --match.
        result = run_on_desk(svc, ["list", "--match", "10c4:*"])
        self.assertEqual([line.split()[0] for line in result.stdout.splitlines()
                          if not line.startswith("no port:")], ["/dev/ttyUSB3"], result.stdout)
        # Nothing matched: the comments alone, and still 0.
        result = run_on_desk(svc, ["export", "ser2net", "--match", "nothing"])
        self.assertEqual((result.returncode, ser2net_connections(result.stdout)), (0, []))
        for args in (["export", "ser2net", "--port", "64537"], ["export", "labgrid", "--port", "1"],
                     ["export", "ser2net", "--baud", "fast"], ["export", "xml"]):
            result = run_on_desk(svc, args)
            self.assertEqual((result.returncode, result.stdout), (USAGE, ""), args)
            self.assertTrue(result.stderr.startswith("varnelctl: "), result.stderr)


if __name__ == "__main__":
    unittest.main()
