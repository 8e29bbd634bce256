/*
 * Checks how serial ports get their descriptions and how they are then paired with USB device
 * records. cleanDescription and isMatch are tested alone on tables of strings, while Scan runs on
 * fixture directories. MatchUSBToSerial is tested on scanned data, on hand-built records and on
 * generated ones. In all of these the order of the device list matters, because the first record
 * that fits a port supplies its fields. The last test compares the results with a plain nested
 * walk over the same lists.
 */
#include "pkg/usb/serial_scanner.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pkg/usb/scanner.hpp"
#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::usb {
namespace {

using support::FixtureDir;

// The order of the passes shows in the results. "/dev/ttcu.y.a" loses "/dev/", then "cu." leaves
// "tty.a", and the later "tty." pass leaves "a". With the two passes swapped, "tty.a" would
// remain.
TEST(CleanDescription, DropsOneDevPrefixThenCuThenTty) {
  struct Case {
    const char* port;
    const char* description;
  };
  // The last case splits its literals after \xff because a hex escape takes in every hex digit
  // that follows, and both "c" and "b" are hex digits.
  const Case cases[] = {
      {"/dev/cu.usbserial-1420", "usbserial-1420"},
      {"/dev/tty.usbserial-1420", "usbserial-1420"},
      {"/dev/cu.Bluetooth-Incoming-Port", "Bluetooth-Incoming-Port"},
      {"/dev/cu.usbmodem14101", "usbmodem14101"},
      {"/dev/cu.", ""},
      {"/dev/", ""},
      {"/dev", "/dev"},             // shorter than the prefix: whole
      {"/dev/tty.cu.x", "x"},       // every occurrence, not only a leading one
      {"/dev/ttcu.y.a", "a"},       // the "tty." pass sees what the "cu." pass joined
      {"/dev/ccu.u.x", "cu.x"},     // the "cu." pass does not look again
      {"/dev/CU.x", "CU.x"},        // case-sensitive
      {"/dev/dev/cu.x", "dev/x"},   // only one leading "/dev/"
      {"/tmp/cu.x", "/tmp/x"},      // no prefix to drop, removals still apply
      {"/dev/cu.cu.tty.tty.", ""},  // back-to-back occurrences
      {"/dev/cu.a\xff"
       "cu.b",
       "a\xff"
       "b"},  // bytes pass untouched
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(cleanDescription(c.port), c.description);
  }
}

TEST(SerialScanner, ScanDescribesEachNodeInEnumerationOrder) {
  FixtureDir dev;
  dev.addAll(support::kExampleNodes).addAll(support::kDistractors);
  const std::string d = dev.path() + "/";

  const Result<std::vector<SerialPortInfo>> scanned = SerialScanner(dev.path()).Scan();

  const Error& err = scanned.error();
  ASSERT_FALSE(err) << err.message();
  const std::vector<SerialPortInfo>& ports = scanned.value();
  // The cu and tty nodes of one name end up with the same description, so only PortName tells them
  // apart.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {d + "cu.Bluetooth-Incoming-Port", "Bluetooth-Incoming-Port"},
      {d + "cu.usbserial-1420", "usbserial-1420"},
      {d + "tty.Bluetooth-Incoming-Port", "Bluetooth-Incoming-Port"},
      {d + "tty.usbserial-1420", "usbserial-1420"},
  };
  ASSERT_EQ(ports.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(ports[i].PortName, expected[i].first);
    // The fixture lives outside /dev, so its directory stays in the description.
    EXPECT_EQ(ports[i].Description, dev.path() + "/" + expected[i].second);
    EXPECT_EQ(ports[i].VID, 0);
    EXPECT_EQ(ports[i].PID, 0);
    EXPECT_EQ(ports[i].SerialNumber, "");
    EXPECT_FALSE(ports[i].IsUSB);
    EXPECT_EQ(ports[i].Manufacturer, "");
  }
}

TEST(SerialScanner, ScanFailureIsWrapped) {
  FixtureDir dev;
  dev.add("file");
  const Result<std::vector<SerialPortInfo>> scanned = SerialScanner(dev.path() + "/file").Scan();
  EXPECT_FALSE(scanned.ok());
  const Error& err = scanned.error();
  EXPECT_EQ(err.message(), "获取串口列表失败: open " + dev.path() + "/file: not a directory");
  ASSERT_NE(err.cause(), nullptr);
  EXPECT_EQ(err.cause()->message(), "open " + dev.path() + "/file: not a directory");
}

TEST(SerialScanner, ScannedPortsMatchTheirOwnDeviceRecords) {
  FixtureDir dev;
  dev.addAll(support::kExampleNodes).addAll(support::kDistractors);
  const Result<ScanResult> scanned = NewScanner(dev.path()).Scan();
  const SerialScanner serialScanner(dev.path());
  const Result<std::vector<SerialPortInfo>> listed = serialScanner.Scan();
  ASSERT_FALSE(scanned.error() || listed.error());
  const ScanResult& scan = scanned.value();
  const std::vector<SerialPortInfo>& ports = listed.value();

  // These pairs match by equal port name. The serial numbers are empty, and each product name is a
  // full path that still has its "cu." or "tty.", so it is longer than the cleaned description and
  // can't occur inside it.
  const auto matched = serialScanner.MatchUSBToSerial(scan.Devices, ports);

  ASSERT_EQ(matched.size(), 4u);
  for (std::size_t i = 0; i < matched.size(); ++i) {
    SCOPED_TRACE(ports[i].PortName);
    EXPECT_EQ(matched[i].PortName, ports[i].PortName);
    // The match replaces the cleaned description with the record's product name, which for scanned
    // devices is the path.
    EXPECT_EQ(matched[i].Description, ports[i].PortName);
    EXPECT_TRUE(matched[i].IsUSB);
    EXPECT_EQ(matched[i].VID, 0);
    EXPECT_EQ(matched[i].PID, 0);
    EXPECT_EQ(matched[i].SerialNumber, "");
    EXPECT_EQ(matched[i].Manufacturer, "");
  }
}

// Small records for the matching rules.
USBDeviceInfo device(std::string port, std::string serial = "", std::string product = "") {
  // VID, PID and VendorName keep their defaults; tests that need them set them afterwards.
  USBDeviceInfo d;
  d.PortName = std::move(port);
  d.SerialNumber = std::move(serial);
  d.ProductName = std::move(product);
  d.DeviceClass = kDeviceClassSerial;
  return d;
}

SerialPortInfo port(std::string name, std::string description) {
  SerialPortInfo p;
  p.PortName = std::move(name);
  p.Description = std::move(description);
  return p;
}

TEST(IsMatch, SerialNumberOrProductNameInsideTheDescription) {
  struct Case {
    const char* what;
    USBDeviceInfo usb;
    bool matches;
  };
  // Every case but one uses a device port name different from this one, so the result rests on the
  // two text fields. An empty string occurs inside any string, which is why empty fields need a
  // guard.
  const SerialPortInfo sp = port("/dev/cu.usbserial-1420", "usbserial-1420");
  const Case cases[] = {
      {"serial number inside", device("/dev/cu.x", "1420"), true},
      {"product name inside", device("/dev/cu.x", "", "usbserial"), true},
      {"serial number elsewhere, product inside", device("/dev/cu.x", "9999", "serial-14"), true},
      {"neither inside", device("/dev/cu.x", "9999", "modem"), false},
      {"both empty: the guards keep them from matching", device("/dev/cu.x"), false},
      {"the port name alone is not isMatch's test", device("/dev/cu.usbserial-1420"), false},
      {"case-sensitive", device("/dev/cu.x", "", "USBSERIAL"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isMatch(c.usb, sp), c.matches);
  }
}

TEST(MatchUSBToSerial, FirstMatchingDeviceWinsAndDevicesAreNotUsedUp) {
  // This record can match only through "1420" in the description, as its port name equals none of
  // the ports below.
  USBDeviceInfo a = device("/dev/cu.other", "1420", "Product A");
  a.VID = 0x1a86;
  a.PID = 0x7523;
  a.VendorName = "QinHeng";
  const USBDeviceInfo b = device("/dev/cu.usbserial-1420", "", "Product B");
  const USBDeviceInfo blank = device("/dev/cu.blank");
  const std::vector<SerialPortInfo> ports = {
      port("/dev/cu.usbserial-1420", "usbserial-1420"),
      port("/dev/tty.usbserial-1420", "usbserial-1420"),
      port("/dev/cu.blank", "blank"),
      port("/dev/cu.new", "new"),
  };
  // The order is part of the test: with b ahead of a, the first port would take "Product B"
  // through its equal port name.
  const std::vector<USBDeviceInfo> devices = {a, b, blank};

  const auto matched = SerialScanner().MatchUSBToSerial(devices, ports);

  ASSERT_EQ(matched.size(), ports.size());
  // A comes first and matches by serial number, ahead of B's equal port name;
  // it matches both 1420 ports.
  for (std::size_t i : {0u, 1u}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(matched[i].PortName, ports[i].PortName);
    EXPECT_EQ(matched[i].Description, "Product A");
    EXPECT_EQ(matched[i].VID, 0x1a86);
    EXPECT_EQ(matched[i].PID, 0x7523);
    EXPECT_EQ(matched[i].SerialNumber, "1420");
    EXPECT_TRUE(matched[i].IsUSB);
    EXPECT_EQ(matched[i].Manufacturer, "QinHeng");
  }
  // A record with no serial number or product name matches only its own port.
  EXPECT_TRUE(matched[2].IsUSB);
  // The empty product name overwrites "blank": a match copies the field even when it has nothing
  // in it.
  EXPECT_EQ(matched[2].Description, "");
  // A port no device record knows comes out unchanged.
  EXPECT_FALSE(matched[3].IsUSB);
  EXPECT_EQ(matched[3].Description, "new");
  // The inputs stay as they were.
  EXPECT_FALSE(ports[0].IsUSB);
  EXPECT_EQ(devices[0].PortName, "/dev/cu.other");
}

TEST(MatchUSBToSerial, EmptyListsOnEitherSide) {
  const std::vector<SerialPortInfo> ports = {port("/dev/cu.a", "a"), port("/dev/cu.b", "b")};
  // With no devices each port still comes out, so the result has the length of the port list, not
  // of the device list.
  const auto unmatched = SerialScanner().MatchUSBToSerial({}, ports);
  ASSERT_EQ(unmatched.size(), 2u);
  EXPECT_FALSE(unmatched[0].IsUSB || unmatched[1].IsUSB);
  EXPECT_EQ(unmatched[1].Description, "b");
  EXPECT_TRUE(SerialScanner().MatchUSBToSerial({device("/dev/cu.a")}, {}).empty());
}

// The record each port should take, found the slow way the rule reads: walk
// the device records in order and stop at the first with the same port name
// or for which isMatch holds.
const USBDeviceInfo* firstMatchByWalking(const std::vector<USBDeviceInfo>& devices,
                                         const SerialPortInfo& sp) {
  for (const USBDeviceInfo& usb : devices) {
    // The result points into the caller's vector and is valid only while that vector lives and
    // isn't resized. Null means no record fits.
    if (usb.PortName == sp.PortName || isMatch(usb, sp)) return &usb;
  }
  return nullptr;
}

TEST(MatchUSBToSerial, AgreesWithWalkingTheDevicesInOrder) {
  // Short texts over a three-letter alphabet, so that port names repeat and
  // needles occur inside descriptions, at their edges and as a whole, often.
  std::uint32_t state = 12345;
  // Draws a text of 0 to maxLength letters. The seed is fixed, so a failing round comes back when
  // the same build runs again. The state is unsigned and wraps at 32 bits, which is well defined.
  auto text = [&state](std::size_t maxLength) {
    state = state * 1103515245 + 12345;
    // The shift binds tighter than the mask, so this takes 8 bits from the upper half of the
    // state, where the values repeat less quickly than in the low bits. The length is then
    // reduced: 220 with maxLength 4 gives 220 % 5 = 0, an empty text. The 'x' letters are only
    // filler and are all overwritten.
    std::string out(state >> 16 & 0xff, 'x');
    out.resize(out.size() % (maxLength + 1));
    for (char& c : out) {
      state = state * 1103515245 + 12345;
      c = "abc"[(state >> 16) % 3];
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    std::vector<USBDeviceInfo> devices;
    for (int i = 0; i < 12; ++i) {
      // Empty serial numbers and product names turn up here too, so the guards in isMatch are
      // exercised. With at most two letters there are just 13 possible port names, and 12 devices
      // often share one.
      USBDeviceInfo& d = devices.emplace_back(device(text(2), text(4), text(6)));
      // The index marks each record, so taking a later record with the same texts is still
      // noticed.
      d.VID = static_cast<std::uint16_t>(i);
    }
    std::vector<SerialPortInfo> ports;
    for (int i = 0; i < 12; ++i) ports.push_back(port(text(2), text(8)));

    const auto matched = SerialScanner().MatchUSBToSerial(devices, ports);

    ASSERT_EQ(matched.size(), ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const USBDeviceInfo* usb = firstMatchByWalking(devices, ports[i]);
      // Checked first because the device at index 0 has VID 0, the same value as an unmatched
      // port; only IsUSB separates the two.
      ASSERT_EQ(matched[i].IsUSB, usb != nullptr) << ports[i].Description;
      EXPECT_EQ(matched[i].PortName, ports[i].PortName);
      // A matched port takes the record's product name even when that is empty, and an unmatched
      // one keeps its own description.
      EXPECT_EQ(matched[i].Description, usb ? usb->ProductName : ports[i].Description);
      EXPECT_EQ(matched[i].VID, usb ? usb->VID : 0);
      EXPECT_EQ(matched[i].SerialNumber, usb ? usb->SerialNumber : "");
    }
  }
}

}  // namespace
}  // namespace varnel::usb
