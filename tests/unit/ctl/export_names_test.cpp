/*
 * Checks how serial devices become export entries, each with a name, the path that lasts, the
 * reason for that path and a TCP port number. Registries built by hand or taken from the export
 * desk pass through portsOf, which gives devices, and exportPorts turns those into a plan.
 * assignTcpPorts works on ports with paths, hashing each path to a slot above a base. The slug and
 * hash helpers come first, since names and numbers rest on them. Some tests repeat an input in
 * another order, because the outcome must not depend on how the ports are listed.
 */
#include "ctl/export_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tests/unit/ctl/export_desk.hpp"

namespace varnel::ctl {
namespace {

using desk::device;
using desk::portsOf;

TEST(NameSlug, KeepsTheWordsThatTellABoard) {
  struct Case {
    std::string text;
    // The maker's name, whose words are left out of the slug: "Silicon Labs CP210x" keeps only
    // "cp210x".
    std::string skip;
    std::string want;
  };
  // Words such as USB and UART are dropped, and at most four words stay: "epsilon" would still fit
  // in 32 characters but is the fifth. A single long word is cut at 32. Bytes outside ASCII vanish
  // without parting a word, which is how the accented name becomes "ncd", while a line break, a
  // colon or a brace parts words and leaves one hyphen.
  const Case cases[] = {
      {"FT232R USB UART", "FTDI", "ft232r"},
      {"CP2102 USB to UART Bridge Controller", "Silicon Labs", "cp2102"},
      {"Silicon Labs CP210x", "Silicon Labs", "cp210x"},  // the table's name, less its maker
      {"STM32 STLink", "STMicroelectronics", "stm32-stlink"},
      {"ESP32-S3 (rev 2)", "", "esp32-s3"},
      {"USB Serial", "", ""},  // says nothing of the board
      {"", "", ""},
      {"\xe5\xbc\x80\xe5\x8f\x91\xe6\x9d\xbf", "", ""},  // no ASCII at all
      {"\xc3\x9c"
       "n\xc3\xaf"
       "c\xc3\xb6"
       "d\xc3\xa9 Board",
       "", "ncd-board"},
      {"Bad\xff\xfe Bytes", "", "bad-bytes"},
      // Outside input may try to become YAML of its own.
      {"x\nconnection: &evil", "", "x-connection-evil"},
      {"{{ 7*7 }} ## '\"", "", "7-7"},
      {"\x1b[31mRed", "", "31mred"},
      {"Alpha Beta Gamma Delta Epsilon", "", "alpha-beta-gamma-delta"},
      {"Averyveryverylongproductnamethatgoesonandon Board", "", "averyveryverylongproductnamethat"},
      {"Twelve Characters Eleven Chars Ten", "", "twelve-characters-eleven-chars"},
  };
  for (const Case& c : cases) {
    const std::string slug = nameSlug(c.text, c.skip);
    EXPECT_EQ(slug, c.want) << c.text;
    EXPECT_LE(slug.size(), 32u);
  }
}

TEST(IdSlug, SerialsAndLocationsAsNameParts) {
  // Nothing is limited to four words here, so the six parts of F4:12:FA:4F:9D:10 all stay. Each
  // run of other characters becomes one hyphen, hyphens at the ends go, and the length is capped
  // at 40. Text with no ASCII letter or digit gives an empty slug.
  const std::pair<std::string, std::string> cases[] = {
      {"A50285BI", "a50285bi"}, {"F4:12:FA:4F:9D:10", "f4-12-fa-4f-9d-10"},
      {"1-6.2", "1-6-2"},       {"0x14200000", "0x14200000"},
      {"--x--", "x"},           {"a\n  evil: yes", "a-evil-yes"},
      {"\xc3\xa9", ""},         {std::string(50, 'A'), std::string(40, 'a')},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(idSlug(text), want) << text;
}

TEST(Fnv1a32, KnownValues) {
  EXPECT_EQ(fnv1a32(""), 0x811c9dc5u);
  // FNV-1a mixes a byte in before it multiplies; the other order, FNV-1, gives different values
  // for "a" and "foobar". A change in the hash would give the same path another TCP port.
  EXPECT_EQ(fnv1a32("a"), 0xe40c292cu);
  EXPECT_EQ(fnv1a32("foobar"), 0xbf9cf968u);
}

// A registry of one USB device, or of the devices given, each node with
// its links.
platform::UsbRegistry registryOf(std::vector<platform::UsbDevice> devices,
                                 std::vector<platform::RegistryNode> nodes) {
  // A node names its device by index into the device list, so the order of the devices matters:
  // {"/dev/ttyUSB1", 1, 0, ...} is interface 0 of the second device.
  platform::UsbRegistry registry;
  registry.devices = std::move(devices);
  registry.nodes = std::move(nodes);
  return registry;
}

// Returns a reference into the plan, so the plan must outlive it.
const ExportPort& portFor(const ExportPlan& plan, const std::string& node) {
  // Static, so that the reference stays valid after a miss. ADD_FAILURE does not stop the test,
  // and the caller goes on to compare against this empty port.
  static const ExportPort none;
  for (const ExportPort& port : plan.ports) {
    if (port.node == node) return port;
  }
  ADD_FAILURE() << "no port for " << node;
  return none;
}

TEST(ExportPorts, ThePathThatStaysAndWhy) {
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  const std::string byPath = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0";
  const std::string byPath5 = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:5:1.0-port0";
  struct Case {
    std::string what;
    platform::UsbRegistry registry;
    ExportSystem system;
    std::string node;
    std::string path;
    PathReason reason;
    std::string name;
    bool serialKept;  // for matching: only one that tells the device apart
  };
  // On Linux the by-id link is used when the serial tells the device apart, else the by-path link,
  // which names the socket, else the node itself. Two devices with serial A50285BI share one by-id
  // link, so ttyUSB1 gets byPath5 and a name ending in its location, 1-5. Name and path are
  // decided separately: the serial "A B" still gives "ft232r-a-b", though its escaped link is
  // passed over for the by-path one.
  const Case cases[] = {
      {"a serial",
       registryOf({device(0x0403, 0x6001, "1-1", "A50285BI", "FT232R USB UART", "FTDI")},
                  {{"/dev/ttyUSB0", 0, 0, "ftdi_sio", {byId, byPath}}}),
       ExportSystem::kLinux, "/dev/ttyUSB0", byId, PathReason::kSerial, "ft232r-a50285bi", true},
      {"no serial: the socket",
       registryOf({device(0x1a86, 0x7523, "1-4", std::nullopt, "USB Serial")},
                  {{"/dev/ttyUSB0",
                    0,
                    0,
                    "ch341",
                    {"/dev/serial/by-id/usb-1a86_USB_Serial-if00-port0", byPath}}}),
       ExportSystem::kLinux, "/dev/ttyUSB0", byPath, PathReason::kNoSerial, "wch-ch340-1-4", false},
      {"a CP2102's factory serial",
       registryOf({device(0x10c4, 0xea60, "1-3", "0001", "CP2102 USB to UART Bridge Controller",
                          "Silicon Labs")},
                  {{"/dev/ttyUSB0", 0, 0, "cp210x", {"/dev/serial/by-id/usb-x_0001", byPath}}}),
       ExportSystem::kLinux, "/dev/ttyUSB0", byPath, PathReason::kFactorySerial, "cp2102-1-3",
       false},
      {"a serial of zeros",
       registryOf({device(0x1234, 0x5678, "1-1", "000000", "Gadget")},
                  {{"/dev/ttyACM0", 0, 0, "cdc_acm", {"/dev/serial/by-id/usb-g_000000", byPath}}}),
       ExportSystem::kLinux, "/dev/ttyACM0", byPath, PathReason::kFactorySerial, "gadget-1-1",
       false},
      {"a serial two devices share",
       registryOf({device(0x0403, 0x6001, "1-1", "A50285BI", "FT232R USB UART", "FTDI"),
                   device(0x0403, 0x6001, "1-5", "A50285BI", "FT232R USB UART", "FTDI")},
                  {{"/dev/ttyUSB0", 0, 0, "ftdi_sio", {byId, byPath}},
                   {"/dev/ttyUSB1", 1, 0, "ftdi_sio", {byId, byPath5}}}),
       ExportSystem::kLinux, "/dev/ttyUSB1", byPath5, PathReason::kSharedSerial, "ft232r-1-5",
       false},
      {"a by-id link udev escaped",
       registryOf({device(0x0403, 0x6001, "1-1", "A B", "FT232R USB UART", "FTDI")},
                  {{"/dev/ttyUSB0",
                    0,
                    0,
                    "ftdi_sio",
                    {"/dev/serial/by-id/usb-FTDI_FT232R\\x20A_B-if00-port0", byPath}}}),
       ExportSystem::kLinux, "/dev/ttyUSB0", byPath, PathReason::kNoSerialLink, "ft232r-a-b", true},
      {"no link at all",
       registryOf({device(0x0403, 0x6001, "1-1", "A50285BI", "FT232R USB UART", "FTDI")},
                  {{"/dev/ttyUSB0", 0, 0, "ftdi_sio", {}}}),
       ExportSystem::kLinux, "/dev/ttyUSB0", "/dev/ttyUSB0", PathReason::kNoStablePath,
       "ft232r-a50285bi", true},
      {"macOS: the cu. node of the twins",
       registryOf({device(0x0403, 0x6001, "0x14200000", "A50285BI", "FT232R USB UART", "FTDI")},
                  {{"/dev/cu.usbserial-A50285BI", 0, 0, "AppleUSBFTDI", {}},
                   {"/dev/tty.usbserial-A50285BI", 0, 0, "AppleUSBFTDI", {}}}),
       ExportSystem::kMacOS, "/dev/cu.usbserial-A50285BI", "/dev/cu.usbserial-A50285BI",
       PathReason::kMacNode, "ft232r-a50285bi", true},
      {"macOS: no serial, the location",
       registryOf({device(0x1a86, 0x7523, "0x14100000")},
                  {{"/dev/cu.usbserial-14100", 0, 0, "AppleUSBCHCOM", {}},
                   {"/dev/tty.usbserial-14100", 0, 0, "AppleUSBCHCOM", {}}}),
       ExportSystem::kMacOS, "/dev/cu.usbserial-14100", "/dev/cu.usbserial-14100",
       PathReason::kMacNode, "wch-ch340-0x14100000", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ExportPlan plan = exportPorts(portsOf(c.registry), "", c.system);
    // Holds because every device in these cases has one interface; a chip with two channels would
    // give two ports.
    EXPECT_EQ(plan.ports.size(), c.registry.devices.size());  // twins are one port
    const ExportPort& port = portFor(plan, c.node);
    EXPECT_EQ(port.path, c.path);
    EXPECT_EQ(port.reason, c.reason);
    EXPECT_EQ(port.name, c.name);
    // Only a serial that tells the device apart is kept for matching.
    EXPECT_EQ(port.serial.has_value(), c.reason == PathReason::kSerial ||
                                           c.reason == PathReason::kNoSerialLink ||
                                           c.name == "ft232r-a50285bi");
  }
}

// Keeps the order of the plan, so the comparisons below check that order too.
std::vector<std::string> namesOf(const ExportPlan& plan) {
  std::vector<std::string> names;
  for (const ExportPort& port : plan.ports) names.push_back(port.name);
  return names;
}

TEST(ExportPorts, WhichPortsGoIn) {
  platform::UsbRegistry registry = desk::exportDesk();
  // Like ttyS0 it belongs to no USB device, so an empty glob must leave both out.
  registry.nodes.push_back({"/dev/rfcomm0", std::nullopt, std::nullopt, std::nullopt, {}});
  const std::vector<Device> devices = portsOf(registry);
  // The glob is tried against several texts of a port: "Dual*" matches the product, "10c4:EA60"
  // the ids whatever their case, "ttyS0" the node's name. The lists are in the order of names, so
  // ttyUSB3's "cp2102-1-3" comes first. The FT2232H has no serial, so its channels share the
  // location 1-2 and need the suffixes if00 and if01 to differ. No match gives an empty plan.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      // Every USB serial port, each channel of the FT2232H its own.
      {"", {"cp2102-1-3", "dual-rs232-hs-1-2-if00", "dual-rs232-hs-1-2-if01", "ft232r-a50285bi"}},
      {"Dual*", {"dual-rs232-hs-1-2-if00", "dual-rs232-hs-1-2-if01"}},
      {"10c4:EA60", {"cp2102-1-3"}},
      // The machine's UART and a Bluetooth port only when asked for.
      {"ttyS0", {"ttys0"}},
      {"rfcomm*", {"rfcomm0"}},
      {"nothing-matches", {}},
  };
  for (const auto& [glob, names] : cases) {
    EXPECT_EQ(namesOf(exportPorts(devices, glob, ExportSystem::kLinux)), names) << glob;
  }
}

TEST(ExportPorts, ClashingNamesNumberedTheSameInAnyOrder) {
  // Serials that differ only in punctuation make one name.
  const platform::UsbRegistry registry =
      registryOf({device(0x0403, 0x6001, "1-1", "AB:CD", "FT232R USB UART", "FTDI"),
                  device(0x0403, 0x6001, "1-2", "AB-CD", "FT232R USB UART", "FTDI"),
                  device(0x0403, 0x6001, "1-3", "AB.CD", "FT232R USB UART", "FTDI"),
                  device(0x0403, 0x6001, "1-4", "AB-CD-2", "FT232R USB UART", "FTDI")},
                 {{"/dev/ttyUSB0", 0, 0, "ftdi_sio", {"/dev/serial/by-id/usb-FTDI-AB:CD"}},
                  {"/dev/ttyUSB1", 1, 0, "ftdi_sio", {"/dev/serial/by-id/usb-FTDI-AB-CD"}},
                  {"/dev/ttyUSB2", 2, 0, "ftdi_sio", {"/dev/serial/by-id/usb-FTDI-AB.CD"}},
                  {"/dev/ttyUSB3", 3, 0, "ftdi_sio", {"/dev/serial/by-id/usb-FTDI-AB-CD-2"}}});
  std::vector<Device> devices = portsOf(registry);
  // AB-CD, AB.CD and AB:CD all become "ft232r-ab-cd". The first path keeps it bare; the second
  // would take "-2", but that is the own name of serial AB-CD-2, so the other two get "-3" and
  // "-4".
  const std::map<std::string, std::string> want = {
      // In the byte order of paths: "-AB-CD" < "-AB.CD" < "-AB:CD"; the port
      // whose own name is "ft232r-ab-cd-2" keeps it.
      {"/dev/ttyUSB1", "ft232r-ab-cd"},
      {"/dev/ttyUSB2", "ft232r-ab-cd-3"},
      {"/dev/ttyUSB0", "ft232r-ab-cd-4"},
      {"/dev/ttyUSB3", "ft232r-ab-cd-2"},
  };
  for (int round = 0; round < 2; ++round) {
    // Keyed by node, so only the names are compared and not the order of the plan.
    std::map<std::string, std::string> got;
    for (const ExportPort& port : exportPorts(devices, "", ExportSystem::kLinux).ports) {
      got[port.node] = port.name;
    }
    EXPECT_EQ(got, want) << "round " << round;
    // The second round gets the devices in reverse, and the numbering must come out the same.
    std::reverse(devices.begin(), devices.end());
  }
}

std::vector<ExportPort> portsAt(const std::vector<std::string>& paths) {
  std::vector<ExportPort> ports;
  // The path doubles as the name, which keeps names distinct; the TCP port is left at its default
  // for assignTcpPorts to fill in.
  for (const std::string& path : paths) ports.push_back({.name = path, .path = path});
  return ports;
}

std::map<std::string, int> tcpPortsOf(const std::vector<std::string>& paths, int base = 20000) {
  Result<std::vector<ExportPort>> ports = assignTcpPorts(portsAt(paths), base);
  EXPECT_TRUE(ports.ok());
  std::map<std::string, int> byPath;
  // The failure is already recorded; returning here avoids reading a value that a failed result
  // does not hold.
  if (!ports.ok()) return byPath;
  for (const ExportPort& port : ports.value()) byPath[port.path] = port.tcpPort;
  return byPath;
}

// Paths whose slots are known (FNV-1a 32 mod 1000): 14 and 29 take 46,
// 15 and 28 take 665, 23 takes 856, 35 and 594 take 999, 173 takes 0.
std::string board(int n) { return "/dev/serial/by-id/usb-board-" + std::to_string(n); }

TEST(AssignTcpPorts, SlotsFromThePathCollisionsToTheNextFree) {
  struct Case {
    std::string what;
    std::vector<std::string> paths;
    std::map<std::string, int> want;
  };
  // A number is the base plus the slot, so board(14) gets 20000 + 46. Boards 15 and 28 both hash
  // to 665; 15 is first in byte order and stays at 20665, and 28 moves to 20666. Boards 35 and 594
  // both hash to 999: 35 takes 20999 and 594 wraps round to 20000, or to 20001 when board 173
  // already has slot 0.
  const Case cases[] = {
      {"each in its own slot",
       {board(14), board(15), board(23)},
       {{board(14), 20046}, {board(15), 20665}, {board(23), 20856}}},
      {"a collision: the later path in byte order takes the next slot",
       {board(28), board(15)},
       {{board(15), 20665}, {board(28), 20666}}},
      {"the same in the other order",
       {board(15), board(28)},
       {{board(15), 20665}, {board(28), 20666}}},
      {"past the last slot, the first",
       {board(594), board(35)},
       {{board(35), 20999}, {board(594), 20000}}},
      {"and on past a taken first slot",
       {board(594), board(173), board(35)},
       {{board(173), 20000}, {board(35), 20999}, {board(594), 20001}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tcpPortsOf(c.paths), c.want) << c.what;
}

TEST(AssignTcpPorts, APortKeepsItsNumberWhenOthersComeAndGo) {
  const std::vector<std::string> desk = {board(14), board(15), board(23)};
  const std::map<std::string, int> before = tcpPortsOf(desk);
  // Boards 29 and 28 hash to the slots of 14 and 15 but come later in byte order, so the newcomer
  // is the one that moves on. Boards 35 and 173 land in slots 999 and 0, which are free.
  for (const int added : {29, 28, 35, 173, 1204}) {
    std::vector<std::string> more = desk;
    more.push_back(board(added));
    std::map<std::string, int> after = tcpPortsOf(more);
    // The newcomer's own number is not under test; what remains must equal the numbers from
    // before.
    after.erase(board(added));
    EXPECT_EQ(after, before) << "with " << added;
  }
  // Board 15 leaves, and the two that stay must not move into other slots.
  std::vector<std::string> fewer = {board(14), board(23)};
  std::map<std::string, int> after = tcpPortsOf(fewer);
  EXPECT_EQ(after[board(14)], before.at(board(14)));
  EXPECT_EQ(after[board(23)], before.at(board(23)));
}

TEST(AssignTcpPorts, EveryPortWithinTheBaseAndItsThousand) {
  std::vector<std::string> paths;
  // As many paths as there are slots, so the search for a free one has to go on until the range is
  // full.
  for (int n = 0; n < kTcpPortSlots; ++n) paths.push_back(board(n));
  // The highest base that works: 64536 + 999 = 65535, the last TCP port.
  const std::map<std::string, int> ports = tcpPortsOf(paths, 64536);
  std::vector<int> numbers;
  for (const auto& [path, number] : ports) numbers.push_back(number);
  std::sort(numbers.begin(), numbers.end());
  // Fatal, because front and back may not be called on an empty vector. The size counts paths and
  // not distinct numbers, so repeats are looked for separately below.
  ASSERT_EQ(numbers.size(), 1000u);
  EXPECT_EQ(numbers.front(), 64536);
  EXPECT_EQ(numbers.back(), 65535);
  EXPECT_EQ(std::adjacent_find(numbers.begin(), numbers.end()), numbers.end());

  // One path more than there are slots: the call fails as a whole and does not let two ports share
  // a number. The base of 20000 is a valid one, so the count alone is the cause.
  paths.push_back(board(kTcpPortSlots));
  EXPECT_FALSE(assignTcpPorts(portsAt(paths), 20000).ok());
}

TEST(IsTcpPortBase, TheBaseAndEverySlotAreTcpPorts) {
  // A base needs room for 999 more ports above it. 64537 would end at 65536, past the last TCP
  // port, and 65535 is a port itself but leaves no room. Port 0 cannot be a base, so the range is
  // 1 to 64536.
  const std::pair<long long, bool> cases[] = {
      {-1, false},   {0, false},     {1, true},      {20000, true},
      {64536, true}, {64537, false}, {65535, false}, {70000, false},
  };
  for (const auto& [base, want] : cases) EXPECT_EQ(isTcpPortBase(base), want) << base;
}

}  // namespace
}  // namespace varnel::ctl
