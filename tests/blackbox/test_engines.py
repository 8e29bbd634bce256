"""varnelctl's exports loaded, unchanged, by the programs they are written for: ser2net 4 serves
each board of the sysfs desk on its TCP port, two of them pseudo-terminals behind which a fake
board answers, and labgrid's own exporter code finds every resource of the labgrid export in a
udev database written for the desk. Nothing opens a real device.

Needs Debian's ser2net, python3-labgrid and python3-serial (./dev installs them)."""

import json
import os
import pty
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import tty
import unittest

import sysfs_fixture
from harness import HERE, Service, wait_for

CTL = os.environ.get("VARNELCTL_BINARY") or os.path.join(
    os.path.dirname(os.environ.get("VARNEL_BINARY", "")), "varnelctl")
PROBE = os.path.join(HERE, "engine_probe.py")
# Runs the rest of its arguments with the fixtures ($1) over /dev and ($2) over /sys.
FENCE = ('mount --bind /dev/null "$1/null" && mount --rbind "$1" /dev && '
         'mount --rbind "$2" /sys && shift 2 && exec "$@"')
USB = "sys/devices/pci0000:00/0000:00:14.0/usb1"

# Each USB serial port of the desk: the path ser2net opens, and what labgrid matches it by.
# A serial number names the board wherever it is plugged; without one (or with one known to
# be shared, the CP2102's factory "0001") the USB socket does.
BY_ID = "/dev/serial/by-id/"
BY_PATH = "/dev/serial/by-path/"
DESK = {
    "/dev/ttyUSB0": (BY_ID + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
                     {"ID_SERIAL_SHORT": "A50285BI"}),
    "/dev/ttyUSB1": (BY_PATH + "pci-0000:00:14.0-usb-0:2:1.0-port0",
                     {"ID_PATH": "pci-0000:00:14.0-usb-0:2:1.0"}),
    "/dev/ttyUSB2": (BY_PATH + "pci-0000:00:14.0-usb-0:2:1.1-port0",
                     {"ID_PATH": "pci-0000:00:14.0-usb-0:2:1.1"}),
    "/dev/ttyUSB3": (BY_PATH + "pci-0000:00:14.0-usb-0:3:1.0-port0",
                     {"ID_PATH": "pci-0000:00:14.0-usb-0:3:1.0"}),
    "/dev/ttyUSB4": (BY_PATH + "pci-0000:00:14.0-usb-0:4:1.0-port0",
                     {"ID_PATH": "pci-0000:00:14.0-usb-0:4:1.0"}),
    "/dev/ttyACM0": (BY_ID + "usb-MicroPython_Board_in_FS_mode_e6614c311b7e8f35-if00",
                     {"ID_SERIAL_SHORT": "e6614c311b7e8f35"}),
    "/dev/ttyACM1": (BY_ID + "usb-Espressif_USB_JTAG_serial_debug_unit_F4:12:FA:4F:9D:10-if00",
                     {"ID_SERIAL_SHORT": "F4:12:FA:4F:9D:10"}),
    "/dev/ttyACM2": (BY_ID + "usb-STMicroelectronics_STM32_STLink_0671FF485550755187121423-if02",
                     {"ID_SERIAL_SHORT": "0671FF485550755187121423"}),
}
# The boards a pseudo-terminal stands in for: one found by serial, one by socket.
FAKE_BOARDS = ("/dev/ttyUSB0", "/dev/ttyUSB2")

def usb_serial(port, serial, ttys, ids=("10c4", "ea60", "Silicon Labs",
                                          "CP2102 USB to UART Bridge Controller", "cp210x")):
    """The sysfs and /dev lines of a USB serial adapter with that serial number on root hub port
    PORT, as the kernel and udev add one: interface N has node ttyUSB<ttys[N]>. ids: VID, PID,
    manufacturer, product and driver (a CP2102's by default). Its by-id links, one a node."""
    vid, pid, maker, product, driver = ids
    device = "%s/1-%d" % (USB, port)
    lines = ["at " + device] + ("""
file ./idVendor %s
file ./idProduct %s
file ./bDeviceClass 00
file ./manufacturer %s
file ./product %s
file ./serial %s
file ./uevent MAJOR=189\\nMINOR=%d\\nDEVTYPE=usb_device
link ./subsystem /sys/bus/usb
link ./driver /sys/bus/usb/drivers/usb
link sys/bus/usb/devices/1-%d /%s""" % (vid, pid, maker, product, serial, port, port,
                                        device)).strip().splitlines()
    by_id = []
    for number, index in enumerate(ttys):
        interface = "1-%d:1.%d" % (port, number)
        node = "ttyUSB%d" % index
        tty_dir = "%s/%s/%s/tty/%s" % (device, interface, node, node)
        link = "/dev/serial/by-id/usb-%s_%s_%s-if%02d-port0" % (
            maker.replace(" ", "_"), product.replace(" ", "_"), serial, number)
        by_id.append(link)
        lines += ("""
file %(d)s/%(i)s/bInterfaceNumber %(n)02d
file %(d)s/%(i)s/bInterfaceClass ff
file %(d)s/%(i)s/uevent DEVTYPE=usb_interface
link %(d)s/%(i)s/subsystem /sys/bus/usb
link %(d)s/%(i)s/driver /sys/bus/usb/drivers/%(driver)s
link %(d)s/%(i)s/%(node)s/subsystem /sys/bus/usb-serial
file %(d)s/%(i)s/%(node)s/port_number 0
file %(t)s/dev 188:%(index)d
file %(t)s/uevent MAJOR=188\\nMINOR=%(index)d\\nDEVNAME=%(node)s
link %(t)s/device /%(d)s/%(i)s/%(node)s
link %(t)s/subsystem /sys/class/tty
link sys/bus/usb/devices/%(i)s /%(d)s/%(i)s
link sys/class/tty/%(node)s /%(t)s
link sys/dev/char/188:%(index)d /%(t)s
node dev/%(node)s
link %(link)s /dev/%(node)s
link dev/serial/by-path/pci-0000:00:14.0-usb-0:%(port)d:1.%(n)d-port0 /dev/%(node)s
""" % {"d": device, "i": interface, "n": number, "driver": driver, "node": node, "t": tty_dir,
       "index": index, "link": link[1:], "port": port}).strip().splitlines()
    return lines, by_id


def cp2102(port, serial):
    """A CP2102 with that serial number on root hub port PORT, its node ttyUSB<PORT>: its lines
    and its by-id link."""
    lines, by_id = usb_serial(port, serial, [port])
    return lines, by_id[0]


def engine_python():
    """An interpreter that has labgrid and pyserial: this one, or Debian's own."""
    for python in (sys.executable, "/usr/bin/python3"):
        if python and subprocess.run([python, "-c", "import labgrid.remote.exporter, serial"],
                                     capture_output=True).returncode == 0:
            return python
    return None


PYTHON = None
SER2NET = shutil.which("ser2net") or "/usr/sbin/ser2net"


def setUpModule():
    global PYTHON
    PYTHON = engine_python()
    missing = [package for package, found in (
        ("ser2net", os.access(SER2NET, os.X_OK)),
        ("python3-labgrid python3-serial", PYTHON)) if not found]
    if missing:
        raise RuntimeError("the programs the exports are for are missing: apt-get install "
                           + " ".join(missing))
    # ser2net 4.3 starts no accepter where loopback is the only link: one more, with an
    # address of the documentation range (RFC 5737), is enough. Not every kernel has the
    # dummy driver; a bridge needs no port.
    for kind in ("dummy", "bridge"):
        if subprocess.run(["ip", "link", "add", "engines0", "type", kind],
                          capture_output=True).returncode == 0:
            break
    else:
        raise RuntimeError("cannot add a dummy or bridge link to the test's network namespace")
    subprocess.run(["ip", "addr", "add", "192.0.2.1/24", "dev", "engines0"], check=True)
    subprocess.run(["ip", "link", "set", "engines0", "up"], check=True)


def tearDownModule():
    subprocess.run(["ip", "link", "del", "engines0"], capture_output=True)


# ---- the desk: fixture /sys and /dev, its udev database, fake boards

def interface_uevents():
    """A uevent file in every USB interface of the desk, as the kernel has one: libudev takes a
    directory under /sys/devices for a device only with one, so that labgrid's walk up from a
    tty meets the interface too."""
    return ["file %s/uevent DEVTYPE=usb_interface" % os.path.dirname(path)
            for kind, path, _ in sysfs_fixture.entries(sysfs_fixture.read_tree())
            if kind == "file" and path.endswith("/bInterfaceNumber")]


def read(path):
    with open(path) as f:
        return f.read().strip()


def udev_database(sys_root, dev_root, run_root):
    """Writes run_root/udev/data/c<major>:<minor> for every USB tty of the fixture, with the
    properties udev's 60-serial.rules and its usb_id and path_id builtins give it (written here,
    from the same sysfs, because udevadm is not on every test machine and its path_id wants a
    PCI bus the fixture does not have). Its links are those of the fixture's /dev."""
    data = os.path.join(run_root, "udev", "data")
    os.makedirs(data, exist_ok=True)
    links = {}
    for kind in ("by-id", "by-path"):
        where = os.path.join(dev_root, "serial", kind)
        for name in os.listdir(where) if os.path.isdir(where) else ():
            target = os.path.normpath(os.path.join(where, os.readlink(os.path.join(where, name))))
            links.setdefault(os.path.basename(target), []).append("serial/%s/%s" % (kind, name))
    sys_root = os.path.realpath(sys_root)
    classes = os.path.join(sys_root, "class", "tty")
    for name in sorted(os.listdir(classes)):
        tty_dir = os.path.realpath(os.path.join(classes, name))
        interface = tty_dir
        while interface != sys_root and not os.path.exists(os.path.join(interface,
                                                                         "bInterfaceNumber")):
            interface = os.path.dirname(interface)
        if interface == sys_root:
            continue
        device = os.path.dirname(interface)
        # path_id: the host controller's PCI name, then "usb-0" and the interface's port path
        # and configuration.interface ("1-6.2:1.0" gives "usb-0:6.2:1.0").
        controller = device
        while not os.path.basename(controller).startswith("usb"):
            controller = os.path.dirname(controller)
        interface_name = os.path.basename(interface)
        id_path = "pci-%s-usb-0:%s" % (os.path.basename(os.path.dirname(controller)),
                                       interface_name.split("-", 1)[1])
        props = {
            "ID_BUS": "usb",
            "ID_VENDOR_ID": read(os.path.join(device, "idVendor")),
            "ID_MODEL_ID": read(os.path.join(device, "idProduct")),
            "ID_USB_INTERFACE_NUM": read(os.path.join(interface, "bInterfaceNumber")),
            "ID_PATH": id_path,
            "ID_PATH_TAG": re.sub(r"[^A-Za-z0-9]", "_", id_path),
        }
        serial = os.path.join(device, "serial")
        if os.path.exists(serial):
            props["ID_SERIAL_SHORT"] = read(serial)
        major, minor = read(os.path.join(tty_dir, "dev")).split(":")
        record = ["S:%s" % link for link in sorted(links.get(name, []))]
        record.append("I:1000000")
        record += ["E:%s=%s" % item for item in sorted(props.items())]
        record += ["G:systemd", "Q:systemd", "V:1"]
        with open(os.path.join(data, "c%s:%s" % (major, minor)), "w") as f:
            f.write("\n".join(record) + "\n")


class FakeBoard:
    """A pseudo-terminal whose master side answers each line read with "board NODE: line"; its
    slave side is what ser2net opens for the node."""

    def __init__(self, node):
        self.node = node
        self.master, slave = pty.openpty()
        tty.setraw(slave)  # no echo, no line discipline between ser2net and the board
        self.slave_path = os.ttyname(slave)
        self.slave = slave  # kept open, so that the pty lives while ser2net reopens it
        self.thread = threading.Thread(target=self._answer, daemon=True)
        self.thread.start()

    def _answer(self):
        pending = b""
        while True:
            try:
                data = os.read(self.master, 4096)
            except OSError:  # closed
                return
            if not data:
                return
            pending += data
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                os.write(self.master, b"board %s: %s\n" % (self.node.encode(), line.rstrip(b"\r")))

    def close(self):
        os.close(self.slave)
        os.close(self.master)


class Desk:
    """The boards.tree desk as fixture /sys and /dev (Service builds them; no service runs), its
    udev database, and fake boards behind fake_boards; sys_lines are more boards."""

    def __init__(self, sys_lines=(), fake_boards=FAKE_BOARDS):
        self.fixture = Service(sys_tree=sysfs_fixture.BOARDS,
                               sys_lines=interface_uevents() + list(sys_lines))
        self.sys, self.dev = self.fixture.sys, self.fixture.dev
        self.run_dir = os.path.join(self.fixture.tmp, "run")
        os.makedirs(os.path.join(self.run_dir, "lock"))
        udev_database(self.sys, self.dev, self.run_dir)
        self.boards = [FakeBoard(node) for node in fake_boards]

    def plug(self, lines):
        sysfs_fixture.build(lines, {"sys": self.sys, "dev": self.dev})
        udev_database(self.sys, self.dev, self.run_dir)

    def export(self, *args):
        """varnelctl export ARGS on the desk, its standard output, after checking it succeeded."""
        result = subprocess.run(["unshare", "-m", "--", "sh", "-c", FENCE, "sh", self.dev,
                                 self.sys, CTL, "export"] + list(args),
                                capture_output=True, text=True, timeout=20)
        if result.returncode != 0:
            raise AssertionError("varnelctl export %s: exit %d\n%s" % (
                " ".join(args), result.returncode, result.stderr))
        path = os.path.join(self.fixture.tmp, "export-%s.yaml" % "-".join(args))
        with open(path, "w") as f:
            f.write(result.stdout)
        return path

    def resolve(self, path):
        """The node a /dev path of the fixture leads to, as /dev/NAME."""
        real = os.path.realpath(os.path.join(self.dev, os.path.relpath(path, "/dev")))
        return "/dev/" + os.path.relpath(real, os.path.realpath(self.dev))

    def close(self):
        for board in self.boards:
            board.close()
        shutil.rmtree(self.fixture.tmp, ignore_errors=True)


def ser2net_connections(path):
    """{name: (accepter, connector)} of a ser2net YAML file, read line by line as written."""
    connections = {}
    name = None
    with open(path) as f:
        for line in f:
            found = re.match(r"connection: &(\S+)$", line.rstrip("\n"))
            if found:
                name = found.group(1)
                connections[name] = {}
                continue
            found = re.match(r"  (accepter|connector): (.*)$", line.rstrip("\n"))
            if found and name:
                connections[name][found.group(1)] = found.group(2)
    return {name: (c["accepter"], c["connector"]) for name, c in connections.items()}


def tcp_port(accepter):
    return int(accepter.rsplit(",", 1)[1])


def device_path(connector):
    return connector.split(",")[1]


def listening_ports():
    """The TCP ports listened on in this network namespace."""
    ports = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as f:
            for row in f.readlines()[1:]:
                local, state = row.split()[1], row.split()[3]
                if state == "0A":
                    ports.add(int(local.rsplit(":", 1)[1], 16))
    return ports


class Ser2net:
    """ser2net -n -d -c FILE with the desk's /dev, each fake board's pty bound over its node,
    and a /run of its own (its UUCP locks go to /run/lock)."""

    SCRIPT = ('ser2net=$1 dev=$2 run=$3 file=$4 && shift 4 && '
              'while [ $# -gt 0 ]; do mount --bind "$1" "$dev$2" && shift 2; done && '
              'mount --bind "$run" /run && mount --bind /dev/null "$dev/null" && '
              'mount --rbind "$dev" /dev && exec "$ser2net" -n -d -c "$file"')

    def __init__(self, desk, path):
        pairs = []
        for board in desk.boards:
            pairs += [board.slave_path, board.node[len("/dev"):]]
        self.log = open(path + ".log", "w+")
        self.proc = subprocess.Popen(["unshare", "-m", "--", "sh", "-c", self.SCRIPT, "sh",
                                      SER2NET, desk.dev, desk.run_dir, path] + pairs,
                                     stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        """What it printed so far (all of it, once stopped)."""
        if self.log.closed:
            return self.printed
        self.log.seek(0)
        return self.log.read()

    def stop(self):
        # In -n -d mode it may outlive SIGTERM: it is ended by its pid, at once.
        self.proc.send_signal(signal.SIGKILL)
        self.proc.wait()
        self.printed = self.output()
        self.log.close()


def probe(desk, *args, timeout=30):
    """engine_probe.py ARGS, with the desk's /sys and its udev database in /run; its JSON.
    libudev takes devices only from a sysfs mount unless SYSTEMD_DEVICE_VERIFY_SYSFS is 0."""
    script = 'mount --rbind "$1" /sys && mount --bind "$2" /run && shift 2 && exec "$@"'
    result = subprocess.run(["unshare", "-m", "--", "sh", "-c", script, "sh", desk.sys,
                             desk.run_dir, PYTHON, PROBE] + list(args),
                            capture_output=True, text=True, timeout=timeout,
                            env=dict(os.environ, SYSTEMD_DEVICE_VERIFY_SYSFS="0"))
    if result.returncode != 0:
        raise AssertionError("engine_probe.py %s: exit %d\n%s" % (
            " ".join(args), result.returncode, result.stderr[-4000:]))
    return json.loads(result.stdout)


def check_boards_answer(test, desk, path, clients=("rfc2217", "console")):
    """ser2net loads the file at path without a complaint and listens on each of its ports; a
    line sent to the port of each fake board comes back with that board's answer, through
    pyserial's RFC 2217 client and through labgrid's own console."""
    connections = ser2net_connections(path)
    by_node = {desk.resolve(device_path(c)): tcp_port(a) for a, c in connections.values()}
    ports = set(by_node.values())
    server = Ser2net(desk, path)
    try:
        test.assertTrue(wait_for(lambda: ports <= listening_ports()),
                        "ser2net listens on %s, not all of %s:\n%s" % (
                            sorted(listening_ports()), sorted(ports), server.output()))
        asked = []
        for board in desk.boards:
            asked += [str(by_node[board.node]), "hello " + board.node]
        for client in clients:
            with test.subTest(client=client):
                test.assertEqual(probe(desk, client, *asked), {
                    str(by_node[board.node]): "board %s: hello %s" % (board.node, board.node)
                    for board in desk.boards}, server.output())
    finally:
        server.stop()
    # It reads a fault in its file as "FILE:LINE(column N): what", and carries on.
    test.assertNotIn(os.path.basename(path) + ":", server.output())


class Exports(unittest.TestCase):
    """The two exports of the desk, loaded as they are."""

    @classmethod
    def setUpClass(cls):
        cls.desk = Desk()
        cls.ser2net_file = cls.desk.export("ser2net")
        cls.labgrid_file = cls.desk.export("labgrid", "--group", "desk")

    @classmethod
    def tearDownClass(cls):
        cls.desk.close()

    def test_ser2net_serves_each_board_on_its_own_port(self):
        connections = ser2net_connections(self.ser2net_file)
        # Every USB serial port once, opened by the path that names it lastingly.
        self.assertEqual(sorted(device_path(c) for _, c in connections.values()),
                         sorted(path for path, _ in DESK.values()))
        self.assertEqual({self.desk.resolve(path): path for path, _ in DESK.values()},
                         {node: path for node, (path, _) in DESK.items()})
        self.assertEqual(len({tcp_port(a) for a, _ in connections.values()}), len(DESK))
        check_boards_answer(self, self.desk, self.ser2net_file)

    def test_labgrid_finds_every_resource_on_its_node(self):
        groups = probe(self.desk, "labgrid", self.labgrid_file)
        self.assertEqual(list(groups), ["desk"])
        resources = groups["desk"]
        by_node = {r["port"]: (name, r) for name, r in resources.items()}
        self.assertEqual(sorted(by_node), sorted(DESK))
        self.assertEqual(len(resources), len(DESK))
        for node, (_, match) in DESK.items():
            with self.subTest(node=node):
                name, resource = by_node[node]
                self.assertEqual((resource["cls"], resource["avail"], resource["match"],
                                  resource["speed"]), ("USBSerialPort", True, match, 115200))
        # The same names in both files, for the same boards.
        connections = ser2net_connections(self.ser2net_file)
        self.assertEqual({name: self.desk.resolve(device_path(c))
                          for name, (_, c) in connections.items()},
                         {name: r["port"] for name, r in resources.items()})

    def test_labgrid_group_and_speed_as_asked(self):
        # The group is the host name unless --group names one; --baud is each port's speed.
        default = probe(self.desk, "labgrid", self.desk.export("labgrid"))
        slow = probe(self.desk, "labgrid", self.desk.export("labgrid", "--baud", "9600"))
        host = socket.gethostname()
        self.assertEqual((list(default), list(slow)), ([host], [host]))
        self.assertEqual({name: (r["avail"], r["port"], r["speed"])
                          for name, r in slow[host].items()},
                         {name: (True, r["port"], 9600) for name, r in default[host].items()})
        self.assertEqual(sorted(r["port"] for r in default[host].values()), sorted(DESK))


class PluggedBetweenExports(unittest.TestCase):
    def test_every_other_board_keeps_its_name_and_port(self):
        desk = Desk()
        try:
            before = ser2net_connections(desk.export("ser2net"))
            labgrid_before = probe(desk, "labgrid", desk.export("labgrid", "--group", "desk"))
            lines, by_id = cp2102(9, "0042")
            desk.plug(lines)
            after = ser2net_connections(desk.export("ser2net"))
            labgrid_after = probe(desk, "labgrid", desk.export("labgrid", "--group", "desk"))
        finally:
            desk.close()
        new = set(after) - set(before)
        self.assertEqual(len(new), 1, after)
        self.assertEqual({name: after[name] for name in before}, before)
        accepter, connector = after[new.pop()]
        self.assertEqual(device_path(connector), by_id)
        self.assertNotIn(tcp_port(accepter), {tcp_port(a) for a, _ in before.values()})
        self.assertEqual({name: labgrid_after["desk"][name] for name in labgrid_before["desk"]},
                         labgrid_before["desk"])
        plugged = [r for r in labgrid_after["desk"].values() if r["port"] == "/dev/ttyUSB9"]
        self.assertEqual([(r["avail"], r["match"]) for r in plugged],
                         [(True, {"ID_SERIAL_SHORT": "0042"})])


class ChannelsOfOneSerial(unittest.TestCase):
    """An FT2232H that has a serial number: its two channels share it, and each is told by its
    interface number, the right channel behind the right port."""

    def test_each_channel_on_its_own_port_and_resource(self):
        lines, by_id = usb_serial(17, "FT9ZQ1AB", [17, 18],
                                  ("0403", "6010", "FTDI", "Dual RS232-HS", "ftdi_sio"))
        desk = Desk(lines, fake_boards=("/dev/ttyUSB17", "/dev/ttyUSB18"))
        try:
            ser2net_file = desk.export("ser2net", "--match", "0403:6010")
            resources = probe(desk, "labgrid",
                              desk.export("labgrid", "--group", "desk", "--match", "0403:6010"))
            connections = ser2net_connections(ser2net_file)
            opened = {desk.resolve(device_path(c)): device_path(c)
                      for _, c in connections.values()}
            check_boards_answer(self, desk, ser2net_file)
        finally:
            desk.close()
        # The serial-less FT2232H of the desk is matched too, by its sockets.
        self.assertEqual(opened, {
            "/dev/ttyUSB1": DESK["/dev/ttyUSB1"][0], "/dev/ttyUSB2": DESK["/dev/ttyUSB2"][0],
            "/dev/ttyUSB17": by_id[0], "/dev/ttyUSB18": by_id[1]})
        self.assertEqual({r["port"]: (r["avail"], r["match"])
                          for r in resources["desk"].values()}, {
            "/dev/ttyUSB1": (True, DESK["/dev/ttyUSB1"][1]),
            "/dev/ttyUSB2": (True, DESK["/dev/ttyUSB2"][1]),
            "/dev/ttyUSB17": (True, {"ID_SERIAL_SHORT": "FT9ZQ1AB", "ID_USB_INTERFACE_NUM": "00"}),
            "/dev/ttyUSB18": (True, {"ID_SERIAL_SHORT": "FT9ZQ1AB", "ID_USB_INTERFACE_NUM": "01"}),
        })


class SerialsYamlWouldRetype(unittest.TestCase):
    """Serial numbers that YAML 1.1, which both programs read, takes for other than a string
    unless quoted: each board is still found by its own serial, on its own node."""

    SERIALS = {
        10: "0042",        # an octal integer
        11: "12:30",       # a sexagesimal integer, 750
        12: "yes",         # a boolean
        13: "1.5e+3",      # a float
        14: "null",        # nothing
        15: "0x1F",        # a hexadecimal integer
        16: "-",           # a sequence entry, or an error
    }

    def test_each_serial_matches_as_written(self):
        desk = Desk()
        try:
            paths = {}
            for port, serial in self.SERIALS.items():
                lines, paths["/dev/ttyUSB%d" % port] = cp2102(port, serial)
                desk.plug(lines)
            connections = ser2net_connections(desk.export("ser2net"))
            resources = probe(desk, "labgrid", desk.export("labgrid", "--group", "desk"))["desk"]
            server = Ser2net(desk, desk.export("ser2net"))
            try:
                ports = {tcp_port(a) for a, _ in connections.values()}
                listening = wait_for(lambda: ports <= listening_ports())
            finally:
                server.stop()
        finally:
            desk.close()
        by_node = {r["port"]: r for r in resources.values()}
        opened = {device_path(c) for _, c in connections.values()}
        for port, serial in self.SERIALS.items():
            node = "/dev/ttyUSB%d" % port
            with self.subTest(serial=serial):
                self.assertEqual((by_node[node]["avail"], by_node[node]["match"]),
                                 (True, {"ID_SERIAL_SHORT": serial}))
                self.assertIn(paths[node], opened)
        self.assertTrue(listening, server.output())
        self.assertNotIn("export-ser2net.yaml:", server.output())


if __name__ == "__main__":
    unittest.main()
