/*
 * Builds a small imitation of /sys and /dev from a tree description and checks what the sysfs
 * reader makes of it: which ttys count as serial ports, which USB devices are listed, and how each
 * port is tied to its device, interface, driver and stable links. Most tests read the unchanged
 * tree through readOk and look entries up with the small finders below. Others first edit the tree
 * with apply, to tell apart what is skipped, what leaves a fact absent and what makes the whole
 * read fail. The counts in those edited cases rest on the full lists checked earlier: eleven nodes
 * and eight devices.
 */
#include "pkg/platform/sysfs_registry.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/unit/support/sysfs_fixture.hpp"

namespace varnel::platform {
namespace {

using support::SysfsFixture;

// The tree that the fixtures here start from. Adding a port or a device to it changes the expected
// lists and the bare counts further down.
const std::string kBoards = VARNEL_SOURCE_DIR "/tests/fixtures/sysfs/boards.tree";
// Stands for an absent string in the tables, be it a location, a driver or a device string.
const std::optional<std::string> kNone;

// A failed read is reported and answered with an empty registry, so callers go on without a check
// of their own. Lookups in it find nothing, which is why they test the pointer before using it.
UsbRegistry readOk(const SysfsFixture& tree) {
  Result<UsbRegistry> read = readSysfsRegistry(tree.sysRoot(), tree.devRoot());
  EXPECT_TRUE(read.ok()) << read.error().message();
  return read.ok() ? std::move(read).value() : UsbRegistry{};
}

std::vector<std::string> namesOf(const UsbRegistry& registry, const std::string& devRoot) {
  std::vector<std::string> names;
  // Cuts the root off but keeps the slash: a node at devRoot + "/ttyS0" becomes "/ttyS0". The
  // registry's order is kept, so a comparison checks the order as well.
  for (const RegistryNode& node : registry.nodes) names.push_back(node.path.substr(devRoot.size()));
  return names;
}

// The pointer goes into registry.nodes, so the registry has to outlive it; null means no such
// node. The whole path is compared, not just its end.
const RegistryNode* nodeNamed(const UsbRegistry& registry, const SysfsFixture& tree,
                              const std::string& name) {
  for (const RegistryNode& node : registry.nodes) {
    if (node.path == tree.devRoot() + "/" + name) return &node;
  }
  return nullptr;
}

// Looks a device up by its sysfs name, such as 1-6.2, and returns null when it is not listed. Like
// nodeNamed, it points into the registry it was given.
const UsbDevice* deviceAt(const UsbRegistry& registry, const std::string& location) {
  for (const UsbDevice& device : registry.devices) {
    if (device.location == location) return &device;
  }
  return nullptr;
}

// The location of a node's device, checking its index on the way.
std::optional<std::string> locationOf(const UsbRegistry& registry, const RegistryNode& node) {
  if (!node.device) return std::nullopt;
  // An index past the list is reported here instead of being used to read beyond the vector.
  if (*node.device >= registry.devices.size()) {
    ADD_FAILURE() << node.path << ": device index " << *node.device << " past the list";
    return std::nullopt;
  }
  return registry.devices[*node.device].location;
}

TEST(KernelSerialPort, KeepsUsbBluetoothAndRealUartsInBothKernelLayouts) {
  const SysfsFixture tree(kBoards);
  struct Case {
    const char* name;
    bool listed;
    const char* why;
  };
  // The last rows matter because the name becomes part of a path: "../tty/ttyUSB0" under class/tty
  // would arrive at a real port, and the empty name or a dot at a directory. They have to be
  // refused as names, whatever the path leads to.
  const Case cases[] = {
      {"ttyUSB0", true, "usb-serial port (FT232R)"},
      {"ttyUSB1", true, "usb-serial port, first channel of an FT2232H"},
      {"ttyUSB2", true, "usb-serial port, second channel"},
      {"ttyUSB4", true, "usb-serial port (CH340)"},
      {"ttyACM0", true, "CDC ACM: the device is a usb interface"},
      {"ttyACM1", true, "CDC ACM behind a hub"},
      {"ttyACM2", true, "CDC ACM on interface 2"},
      {"rfcomm0", true, "Bluetooth RFCOMM, virtual"},
      {"ttyS0", true, "a 16550 (type 4), tty under its pnp device: before Linux 6.5"},
      {"ttyS4", true, "a 16550 (type 4), device a serial-base port: Linux 6.5 and later"},
      {"ttyS1", false, "placeholder 8250 port (type 0), platform device: before 6.5"},
      {"ttyS2", false, "placeholder 8250 port (type 0), serial-base port: 6.5 and later"},
      {"ttyS3", false, "placeholder 8250 port (type 0), serial-base port: 6.5 and later"},
      {"tty1", false, "virtual console: no device link"},
      {"console", false, "virtual: no device link"},
      {"ptmx", false, "pty multiplexer: no device link"},
      {"ttyp0", false, "legacy pty: no device link"},
      {"ttyUSB9", false, "not in class/tty"},
      {"rfcomm9", false, "not in class/tty"},
      {"", false, "no name"},
      {".", false, "not a name"},
      {"..", false, "not a name"},
      {"../tty/ttyUSB0", false, "a path, not a name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + ": " + c.why);
    EXPECT_EQ(isKernelSerialPortIn(tree.sysRoot(), c.name), c.listed);
  }
}

TEST(KernelSerialPort, NoSysfsNoPort) {
  // The answer is a plain bool, so a missing sysfs reads as "not a port" and not as an error.
  EXPECT_FALSE(isKernelSerialPortIn("/nonexistent-sysfs", "ttyUSB0"));
}

TEST(SysfsRegistry, ListsThePortsWithANodeInByteOrder) {
  const SysfsFixture tree(kBoards);
  const UsbRegistry registry = readOk(tree);
  // Not: the placeholder ttyS1..3, the virtual tty1, console, ptmx and ttyp0.
  const std::vector<std::string> expected = {"/rfcomm0", "/ttyACM0", "/ttyACM1", "/ttyACM2",
                                             "/ttyS0",   "/ttyS4",   "/ttyUSB0", "/ttyUSB1",
                                             "/ttyUSB2", "/ttyUSB3", "/ttyUSB4"};
  // Byte order puts rfcomm0 before the tty names, and among those A before S before U. Comparing
  // the full vector catches a port too many as well as one missing or out of place.
  EXPECT_EQ(namesOf(registry, tree.devRoot()), expected);
}

TEST(SysfsRegistry, EachPortsDeviceInterfaceAndDriver) {
  const SysfsFixture tree(kBoards);
  const UsbRegistry registry = readOk(tree);
  struct Case {
    const char* name;
    std::optional<std::string> location;
    std::optional<int> interfaceNumber;
    std::optional<std::string> driver;
  };
  // ttyUSB1 and ttyUSB2 share the device 1-2 and differ only in the interface, 0 and 1. ttyACM1
  // gets the board 1-6.2 and not the hub 1-6 it hangs on. The UARTs and rfcomm0 have no USB
  // device, so all three facts are absent, not zero or empty.
  const Case cases[] = {
      {"ttyUSB0", "1-1", 0, "ftdi_sio"},
      {"ttyUSB1", "1-2", 0, "ftdi_sio"},
      {"ttyUSB2", "1-2", 1, "ftdi_sio"},
      {"ttyUSB3", "1-3", 0, "cp210x"},
      {"ttyUSB4", "1-4", 0, "ch341"},
      {"ttyACM0", "1-5", 0, "cdc_acm"},
      {"ttyACM1", "1-6.2", 0, "cdc_acm"},
      {"ttyACM2", "1-7", 2, "cdc_acm"},
      {"ttyS0", kNone, std::nullopt, kNone},
      {"ttyS4", kNone, std::nullopt, kNone},
      // Its device would be the host's Bluetooth radio, not the far end.
      {"rfcomm0", kNone, std::nullopt, kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegistryNode* node = nodeNamed(registry, tree, c.name);
    ASSERT_NE(node, nullptr);
    // Goes through the node's index to the device's location, so a wrong index shows even when the
    // device list itself is right.
    EXPECT_EQ(locationOf(registry, *node), c.location);
    EXPECT_EQ(node->interfaceNumber, c.interfaceNumber);
    EXPECT_EQ(node->driver, c.driver);
  }
}

TEST(SysfsRegistry, EveryUsbDeviceButHubsWithOrWithoutAPort) {
  const SysfsFixture tree(kBoards);
  const UsbRegistry registry = readOk(tree);
  // Not the root hub usb1 nor the hub 1-6; the RP2040 in BOOTSEL (1-8) has
  // no port. Strings the device lacks are absent.
  const std::vector<UsbDevice> expected = {
      {0x0403, 0x6001, "A50285BI", "FTDI", "FT232R USB UART", "1-1"},
      {0x0403, 0x6010, kNone, "FTDI", "Dual RS232-HS", "1-2"},
      {0x10c4, 0xea60, "0001", "Silicon Labs", "CP2102 USB to UART Bridge Controller", "1-3"},
      {0x1a86, 0x7523, kNone, kNone, "USB Serial", "1-4"},
      {0x2e8a, 0x0005, "e6614c311b7e8f35", "MicroPython", "Board in FS mode", "1-5"},
      {0x303a, 0x1001, "F4:12:FA:4F:9D:10", "Espressif", "USB JTAG/serial debug unit", "1-6.2"},
      {0x0483, 0x374b, "0671FF485550755187121423", "STMicroelectronics", "STM32 STLink", "1-7"},
      {0x2e8a, 0x0003, "E0C9125B0D9B", "Raspberry Pi", "RP2 Boot", "1-8"},
  };
  // Stops on a different count, since the loop below uses the same index for both lists. Fields
  // are then compared one at a time, so that a failure names the field and, through the trace, the
  // location.
  ASSERT_EQ(registry.devices.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].location);
    const UsbDevice& got = registry.devices[i];
    EXPECT_EQ(got.location, expected[i].location);
    EXPECT_EQ(got.vendorId, expected[i].vendorId);
    EXPECT_EQ(got.productId, expected[i].productId);
    EXPECT_EQ(got.serial, expected[i].serial);
    EXPECT_EQ(got.manufacturer, expected[i].manufacturer);
    EXPECT_EQ(got.product, expected[i].product);
  }
}

TEST(SysfsRegistry, StablePathsAreTheSerialLinksLeadingToTheNode) {
  const SysfsFixture tree(kBoards);
  const UsbRegistry registry = readOk(tree);
  // Links are given relative to the serial directory under the device root, by-id before by-path,
  // which is also the order expected in stablePaths.
  struct Case {
    const char* name;
    std::vector<std::string> links;
  };
  const Case cases[] = {
      {"ttyUSB0",
       {"by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "by-path/pci-0000:00:14.0-usb-0:1:1.0-port0"}},
      {"ttyUSB2",
       {"by-id/usb-FTDI_Dual_RS232-HS-if01-port0", "by-path/pci-0000:00:14.0-usb-0:2:1.1-port0"}},
      {"ttyACM2",
       {"by-id/usb-STMicroelectronics_STM32_STLink_0671FF485550755187121423-if02",
        "by-path/pci-0000:00:14.0-usb-0:7:1.2"}},
      {"ttyS0", {}},
      {"rfcomm0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RegistryNode* node = nodeNamed(registry, tree, c.name);
    ASSERT_NE(node, nullptr);
    std::vector<std::string> expected;
    for (const std::string& link : c.links) expected.push_back(tree.devRoot() + "/serial/" + link);
    // Ports that no link leads to must have an empty list, as ttyS0 and rfcomm0 do.
    EXPECT_EQ(node->stablePaths, expected);
  }
}

TEST(SysfsRegistry, NoTtyClassIsAnEmptyRegistry) {
  SysfsFixture tree(kBoards);
  tree.apply("remove sys/class/tty");
  // Only the nodes are compared, because the tree still has its bus/usb/devices, from which
  // devices can be read without any tty.
  EXPECT_EQ(readOk(tree).nodes, std::vector<RegistryNode>{});

  const Result<UsbRegistry> none = readSysfsRegistry("/nonexistent-sysfs", "/nonexistent-dev");
  ASSERT_TRUE(none.ok()) << none.error().message();
  // With neither root there, the device list has to be empty too, and the read still succeeds.
  EXPECT_EQ(none.value(), UsbRegistry{});
}

TEST(SysfsRegistry, FailsWhenTheTtyClassCannotBeListed) {
  SysfsFixture tree(kBoards);
  // Puts a plain file where the directory was. An absent class/tty means no ports, as above, but
  // one that exists and cannot be listed is an error that names the path.
  tree.apply("remove sys/class/tty\nfile sys/class/tty");
  const Result<UsbRegistry> read = readSysfsRegistry(tree.sysRoot(), tree.devRoot());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().message(), "read " + tree.sysRoot() + "/class/tty: not a directory");
}

// Out of descriptors, every read would fail and the boards seem gone: the
// read fails instead of answering with less than is there.
TEST(SysfsRegistry, FailsWhenOutOfDescriptors) {
  const SysfsFixture tree(kBoards);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  // dup returns the lowest free descriptor, which is the one the next open would get. It is closed
  // again at once, as just its number is wanted.
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit tight = saved;
  // Descriptors have to be below the soft limit. If 3 is the lowest free one, a limit of 3 refuses
  // it and everything above, while those already open keep working. The hard limit is left alone,
  // so the soft one can be raised again without privileges.
  tight.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  const Result<UsbRegistry> read = readSysfsRegistry(tree.sysRoot(), tree.devRoot());
  // Restored before the result is looked at: a failed ASSERT returns from the test, and the low
  // limit would then stay for the tests that follow in this process.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(read.ok());
  EXPECT_NE(read.error().message().find("too many open files"), std::string::npos)
      << read.error().message();
}

// Entries real machines show now and then, or that a device half gone
// leaves: each is skipped or its fact absent, and the rest read on.
TEST(SysfsRegistry, OddEntriesAreSkippedAndTheRestRead) {
  // The interface directory behind ttyACM0, which two cases below edit.
  const std::string acm0If = "sys/devices/pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0";
  struct Case {
    const char* what;
    // Commands for apply, one per line. Some cases remove an entry and then put another in its
    // place, so the order of the lines counts.
    std::string lines;
    std::function<void(const UsbRegistry&, const SysfsFixture&)> check;
  };
  const Case cases[] = {
      {"a USB device without idVendor: left out, its port kept without a device",
       "remove sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/idVendor",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         // Without a vendor id there is no device to list. The interface number and driver are
         // still expected, as they belong to the interface and not to the device.
         EXPECT_EQ(deviceAt(r, "1-1"), nullptr);
         const RegistryNode* node = nodeNamed(r, t, "ttyUSB0");
         ASSERT_NE(node, nullptr);
         EXPECT_EQ(node->device, std::nullopt);  // never the root hub above it
         EXPECT_EQ(node->interfaceNumber, 0);
         EXPECT_EQ(node->driver, "ftdi_sio");
       }},
      {"a product id that is no number",
       "file sys/devices/pci0000:00/0000:00:14.0/usb1/1-3/idProduct zzzz",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         // An id that does not parse has the same effect as a missing one: no device, and a port
         // that stays without one.
         EXPECT_EQ(deviceAt(r, "1-3"), nullptr);
         ASSERT_NE(nodeNamed(r, t, "ttyUSB3"), nullptr);
         EXPECT_EQ(nodeNamed(r, t, "ttyUSB3")->device, std::nullopt);
       }},
      {"bus/usb/devices: a link to nowhere and a plain file",
       "link sys/bus/usb/devices/1-9 /sys/devices/pci0000:00/0000:00:14.0/usb1/1-9\n"
       "file sys/bus/usb/devices/1-10 stray",
       [](const UsbRegistry& r, const SysfsFixture&) {
         // Still the eight of the unchanged tree: neither stray entry adds a device, and neither
         // hides a real one.
         EXPECT_EQ(r.devices.size(), 8u);
         EXPECT_EQ(deviceAt(r, "1-9"), nullptr);
       }},
      {"no bus/usb at all: the ports' devices still come from their walk", "remove sys/bus/usb",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         EXPECT_EQ(r.devices.size(), 7u);  // not the BOOTSEL one, which has no port
         ASSERT_NE(nodeNamed(r, t, "ttyACM1"), nullptr);
         EXPECT_EQ(locationOf(r, *nodeNamed(r, t, "ttyACM1")), "1-6.2");
       }},
      {"a port on a device of hub class: tied, and listed",
       "file sys/devices/pci0000:00/0000:00:14.0/usb1/1-7/bDeviceClass 09",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         ASSERT_NE(nodeNamed(r, t, "ttyACM2"), nullptr);
         // Class 09 is the USB hub class, which otherwise keeps a device off the list. Since
         // ttyACM2 sits on it, 1-7 must be listed all the same, or the node would have nothing to
         // point to.
         EXPECT_EQ(locationOf(r, *nodeNamed(r, t, "ttyACM2")), "1-7");
       }},
      {"a tty whose node is gone from /dev", "remove dev/ttyUSB3",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         EXPECT_EQ(nodeNamed(r, t, "ttyUSB3"), nullptr);
         // The device does not depend on its node: it stays listed, while the nodes go from eleven
         // to ten.
         EXPECT_NE(deviceAt(r, "1-3"), nullptr);
         EXPECT_EQ(r.nodes.size(), 10u);
       }},
      {"class/tty: a link to nowhere, and a UART's type that is no number",
       "link sys/class/tty/ttyUSB7 /sys/devices/gone/tty/ttyUSB7\nnode dev/ttyUSB7\n"
       "file sys/devices/pnp0/00:05/tty/ttyS0/type x",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         // ttyUSB7 has a node in /dev but a class entry that leads nowhere, so it adds nothing.
         // ttyS0 drops out because its type cannot be read as a number. That leaves eleven less
         // one.
         EXPECT_EQ(nodeNamed(r, t, "ttyUSB7"), nullptr);
         EXPECT_EQ(nodeNamed(r, t, "ttyS0"), nullptr);
         EXPECT_EQ(r.nodes.size(), 10u);
       }},
      {"an unbound interface and an interface number that is no number",
       "remove " + acm0If + "/driver\nfile " + acm0If + "/bInterfaceNumber ?",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         const RegistryNode* node = nodeNamed(r, t, "ttyACM0");
         ASSERT_NE(node, nullptr);
         EXPECT_EQ(node->driver, std::nullopt);
         EXPECT_EQ(node->interfaceNumber, std::nullopt);
         // The tie to the device survives although both facts about the interface are gone, so it
         // must not depend on either of them.
         EXPECT_EQ(locationOf(r, *node), "1-5");
       }},
      {"the device link spelled as the kernel spells it, up and down again",
       "remove " + acm0If + "/tty/ttyACM0/device\nlink " + acm0If +
           "/tty/ttyACM0/device ../../../1-5:1.0",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         ASSERT_NE(nodeNamed(r, t, "ttyACM0"), nullptr);
         // From the ttyACM0 directory, three steps up lead through tty and 1-5:1.0 to 1-5, and the
         // last part goes down into 1-5:1.0 again. The link therefore has to be resolved from the
         // directory it stands in.
         EXPECT_EQ(locationOf(r, *nodeNamed(r, t, "ttyACM0")), "1-5");
       }},
      {"strings empty, or longer than an attribute can be: absent, or cut at 4 KiB",
       "file sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/manufacturer\n"
       "file sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/product " +
           std::string(5000, 'p'),
       [](const UsbRegistry& r, const SysfsFixture&) {
         const UsbDevice* device = deviceAt(r, "1-1");
         ASSERT_NE(device, nullptr);
         EXPECT_EQ(device->manufacturer, std::nullopt);
         // Of the 5000 bytes written the first 4096 are kept; the overlong string is cut, not
         // dropped. An empty manufacturer, by contrast, counts as absent, and the serial number is
         // untouched by either.
         EXPECT_EQ(device->product, std::string(4096, 'p'));
         EXPECT_EQ(device->serial, "A50285BI");
       }},
      {"by-id: a link to a node that is not there, one out of /dev, and a directory",
       "link dev/serial/by-id/usb-gone-if00-port0 /dev/ttyUSB9\n"
       "link dev/serial/by-id/elsewhere /tmp/ttyUSB0\ndir dev/serial/by-id/sub\n"
       "remove dev/serial/by-path\nfile dev/serial/by-path",
       [](const UsbRegistry& r, const SysfsFixture& t) {
         const RegistryNode* node = nodeNamed(r, t, "ttyUSB0");
         ASSERT_NE(node, nullptr);
         // One link is left. The one to /tmp/ttyUSB0 ends in the same name as the node but lies
         // elsewhere, so matching by the last component would wrongly include it. The by-path
         // directory is now a plain file, and that costs its own links without failing the read or
         // losing those in by-id.
         EXPECT_EQ(node->stablePaths,
                   std::vector<std::string>{t.devRoot() +
                                            "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-"
                                            "port0"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new tree, since apply changes it and the edits would otherwise pile up from
    // one case to the next.
    SysfsFixture tree(kBoards);
    tree.apply(c.lines);
    // A failed ASSERT inside a check returns from that lambda alone, so the remaining cases still
    // run.
    c.check(readOk(tree), tree);
  }
}

}  // namespace
}  // namespace varnel::platform
