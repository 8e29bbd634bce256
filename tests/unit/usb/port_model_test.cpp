/*
 * Checks how describePorts fills in a NodeFacts in place: each node gets a board key, and USB
 * devices that have no node may be listed apart. With a null registry the key is built from the
 * node's name, as "name:..."; with a registry that ties the node to a device it is built from the
 * device's location, as "usb:...". redescribePorts runs later on the same facts and must replace
 * the earlier answers while keeping the holders. The helpers build minimal facts and devices so
 * that each test states only what it depends on.
 */
#include "pkg/usb/port_model.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::usb {
namespace {

// Every node gets the same time of 1 and empty lists, with the board and USB details left for
// describePorts to fill. The paths are taken by value so they can be moved into the nodes.
NodeFacts nodesAt(std::vector<std::string> paths) {
  NodeFacts facts;
  for (auto& path : paths) facts.nodes.push_back({std::move(path), 1, {}, {}});
  return facts;
}

std::vector<std::string> boardsOf(const NodeFacts& facts) {
  std::vector<std::string> boards;
  for (const auto& node : facts.nodes) boards.push_back(node.board);
  return boards;
}

// The optional fields start absent; a test that needs a serial sets it afterwards.
platform::UsbDevice device(std::uint16_t vid, std::uint16_t pid, std::string location) {
  return {vid, pid, std::nullopt, std::nullopt, std::nullopt, std::move(location)};
}

TEST(DescribePorts, WithoutARegistryBoardsAreGuessedFromNames) {
  struct Case {
    const char* what;
    std::vector<std::string> paths;
    std::vector<std::string> boards;
  };
  // Nodes of one board must get the same key even where their names differ: usbmodem14101 and
  // usbmodem14103 both become name:usbmodem14101, and wchusbserial1420 takes the key of
  // usbserial-1420.
  const Case cases[] = {
      {"twins share a board",
       {"/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"},
       {"name:usbserial-1420", "name:usbserial-1420"}},
      {"a native board's interfaces",
       {"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14103"},
       {"name:usbmodem14101", "name:usbmodem14101"}},
      {"a CH34x claimed by two drivers",
       {"/dev/cu.usbserial-1420", "/dev/cu.wchusbserial1420"},
       {"name:usbserial-1420", "name:usbserial-1420"}},
      {"unrelated ports stay apart",
       {"/dev/cu.Bluetooth-Incoming-Port", "/dev/ttyS0"},
       {"name:Bluetooth-Incoming-Port", "name:ttyS0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NodeFacts facts = nodesAt(c.paths);
    describePorts(facts, nullptr);
    EXPECT_EQ(boardsOf(facts), c.boards);
    EXPECT_TRUE(facts.usbWithoutPort.empty());
    for (const auto& node : facts.nodes) EXPECT_FALSE(node.usb);
  }
}

TEST(DescribePorts, TheRegistryTiesNodesToTheirDevice) {
  platform::UsbRegistry registry;
  // Order matters: the second field of each registry node below is an index into this list. Index
  // 2 is the device at 1-4, so ttyUSB3 must come out as usb:1-4. A device inserted earlier would
  // shift the indexes.
  registry.devices = {device(0x0403, 0x6010, "1-2"), device(0x10c4, 0xea60, "1-3"),
                      device(0x10c4, 0xea60, "1-4")};
  // These two adapters share vendor and product ids. The serials let the check on ttyUSB3 show
  // that it got its own device and not the twin's.
  registry.devices[1].serial = "0001";
  registry.devices[2].serial = "0002";
  registry.nodes = {
      {"/dev/ttyS0", std::nullopt, std::nullopt, std::nullopt, {}},
      {"/dev/ttyUSB0", 0, 0, "ftdi_sio", {"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"}},
      {"/dev/ttyUSB1", 0, 1, "ftdi_sio", {}},
      {"/dev/ttyUSB2", 1, 0, "cp210x", {}},
      {"/dev/ttyUSB3", 2, 0, "cp210x", {}},
  };
  // ttyS0 is in the registry without a device and ttyUSB9 is not in it at all; both fall back to a
  // key made from the name.
  NodeFacts facts = nodesAt({"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2",
                             "/dev/ttyUSB3", "/dev/ttyUSB9"});
  describePorts(facts, &registry);
  // The two channels of one chip are one board; identical adapters are two.
  EXPECT_EQ(boardsOf(facts), (std::vector<std::string>{"name:ttyS0", "usb:1-2", "usb:1-2",
                                                       "usb:1-3", "usb:1-4", "name:ttyUSB9"}));
  EXPECT_FALSE(facts.nodes[0].usb);
  // The dereferences below need a value, so a missing one must end the test here.
  ASSERT_TRUE(facts.nodes[2].usb);
  EXPECT_EQ(facts.nodes[2].usb->interfaceNumber, 1);
  EXPECT_EQ(facts.nodes[2].usb->driver, "ftdi_sio");
  EXPECT_EQ(facts.nodes[1].stablePaths,
            (std::vector<std::string>{"/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0"}));
  ASSERT_TRUE(facts.nodes[3].knownIdentity);
  EXPECT_EQ(facts.nodes[3].knownIdentity->kind, IdentityKind::kChip);
  EXPECT_EQ(facts.nodes[4].usb->device.serial, "0002");
  EXPECT_TRUE(facts.usbWithoutPort.empty());
}

TEST(DescribePorts, DevicesWithoutANodeAreListedOnlyWhenTheyMayBeBoards) {
  platform::UsbRegistry registry;
  registry.devices = {
      device(0x2e8a, 0x0003, "1-1"),  // RP2040 in BOOTSEL: a drive, never a port
      device(0x1a86, 0x7523, "1-2"),  // CH340 with no node: its driver is missing
      device(0x046d, 0xc52b, "1-3"),  // a receiver for a mouse: not the table's
      device(0x10c4, 0xea60, "1-4"),  // CP210x with its node
  };
  // Index 3 ties this node to the device at 1-4, which keeps that device out of the portless list.
  registry.nodes = {{"/dev/ttyUSB0", 3, 0, "cp210x", {}}};
  NodeFacts facts = nodesAt({"/dev/ttyUSB0"});
  describePorts(facts, &registry);
  // Of four devices, 1-4 has a node and 1-3 is not a known board, which leaves 1-1 and 1-2 in
  // registry order.
  ASSERT_EQ(facts.usbWithoutPort.size(), 2u);
  EXPECT_EQ(facts.usbWithoutPort[0].device.location, "1-1");
  EXPECT_EQ(facts.usbWithoutPort[0].reason, PortlessReason::kBootloader);
  EXPECT_EQ(facts.usbWithoutPort[1].device.location, "1-2");
  EXPECT_EQ(facts.usbWithoutPort[1].reason, PortlessReason::kNoDriver);
  ASSERT_TRUE(facts.usbWithoutPort[1].knownIdentity);
}

TEST(DescribePorts, DescribedAgainTheNodesTakeWhatTheRegistrySaysNow) {
  // A Mac's registry names a node some moments after the node appears.
  NodeFacts facts = nodesAt({"/dev/cu.usbserial-0001", "/dev/tty.usbserial-0001"});
  // Set before either call, because describing must leave holders alone.
  facts.nodes[0].holders = {{42, "screen"}};
  describePorts(facts, nullptr);
  platform::UsbRegistry registry;
  // Only index 0 is named by the nodes below, so the second device is the one expected in
  // usbWithoutPort.
  registry.devices = {device(0x10c4, 0xea60, "0x14200000"), device(0x2e8a, 0x0003, "0x14300000")};
  registry.nodes = {{"/dev/cu.usbserial-0001", 0, 0, "AppleUSBSLCOM", {}},
                    {"/dev/tty.usbserial-0001", 0, 0, "AppleUSBSLCOM", {}}};
  redescribePorts(facts, &registry);
  EXPECT_EQ(boardsOf(facts), (std::vector<std::string>{"usb:0x14200000", "usb:0x14200000"}));
  ASSERT_TRUE(facts.nodes[0].usb);
  EXPECT_EQ(facts.nodes[0].holders, (std::vector<NodeHolder>{{42, "screen"}}));
  ASSERT_EQ(facts.usbWithoutPort.size(), 1u);
  // Unplugged meanwhile from the registry's view: nothing of it stays.
  redescribePorts(facts, nullptr);
  // The keys return to the form made from names, so a board key left from the earlier pass would
  // show here.
  EXPECT_EQ(boardsOf(facts),
            (std::vector<std::string>{"name:usbserial-0001", "name:usbserial-0001"}));
  EXPECT_FALSE(facts.nodes[0].usb);
  EXPECT_FALSE(facts.nodes[0].knownIdentity);
  EXPECT_TRUE(facts.usbWithoutPort.empty());
}

}  // namespace
}  // namespace varnel::usb
