/*
 * Builds lists of serial nodes, groups them and compares the devices that come back field by
 * field. The lists mostly go through desk::described, which fills in USB facts and boards from a
 * registry or from names alone; they are built by hand where a test needs a fact set on one twin
 * or left out. groupTwins joins the cu. and tty. nodes of one name into a device, and groupBoards
 * joins the devices of one board, so it takes the output of groupTwins. The last test pins the
 * text form of a vendor and product id.
 */
#include "ctl/device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/ctl/desk.hpp"

namespace varnel::ctl {
namespace {

using desk::described;

// Keeps the order of the devices, so a comparison with the result checks the sorting as well as
// the grouping.
std::vector<std::string> keysOf(const std::vector<Device>& devices) {
  std::vector<std::string> keys;
  for (const Device& d : devices) keys.push_back(d.key);
  return keys;
}

TEST(GroupTwins, OneDevicePerNameWithTheCallOutNodeToOpen) {
  const std::vector<Device> devices =
      groupTwins(described({
                               {"/dev/tty.usbserial-1420", 2000, {{7, "screen"}}},
                               {"/dev/cu.usbserial-1420", 3000, {{3, "picocom"}, {7, "screen"}}},
                               {"/dev/tty.only-tty", 5000},
                               {"/dev/cu.Bluetooth-Incoming-Port", 0},
                           })
                     .nodes);
  // Fatal on a mismatch, because the checks below index devices 0 to 2 by their place in this
  // order.
  ASSERT_EQ(keysOf(devices),
            (std::vector<std::string>{"Bluetooth-Incoming-Port", "only-tty", "usbserial-1420"}));
  const Device& board = devices[2];
  EXPECT_EQ(board.open, "/dev/cu.usbserial-1420");
  EXPECT_EQ(board.nodes,
            (std::vector<std::string>{"/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"}));
  EXPECT_EQ(board.appearedMillis, 2000);  // the earlier twin
  // Pid 7 holds both twins but is listed once, and pid 3 comes first although the tty. node with
  // pid 7 was given first.
  EXPECT_EQ(board.holders, (std::vector<Holder>{{3, "picocom"}, {7, "screen"}}));
  EXPECT_EQ(board.stability, NameStability::kSocket);
  EXPECT_EQ(board.board, "name:usbserial-1420");
  EXPECT_FALSE(board.usb);
  EXPECT_EQ(devices[1].open, "/dev/tty.only-tty");
  EXPECT_TRUE(devices[0].builtin);
  EXPECT_TRUE(devices[0].bluetooth);
  EXPECT_EQ(devices[0].appearedMillis, 0);
}

TEST(GroupTwins, TheNodesFactsAsTheServiceGaveThem) {
  // A twin the registry missed takes nothing away from the one it names.
  Snapshot snapshot;
  snapshot.nodes = {Node{"/dev/tty.usbserial-0001", {}, 1, {}},
                    Node{"/dev/cu.usbserial-0001", {}, 2, {}}};
  // The USB facts sit on the tty. node only, while the device opens the cu. node, so grouping has
  // to carry them across.
  snapshot.nodes[0].usb = UsbPort{desk::device(0x10c4, 0xea60, "0x14200000"), 0, std::nullopt};
  snapshot.nodes[0].identity = Identity{"Silicon Labs CP210x", "chip", "serial", "usb.ids"};
  snapshot.nodes[0].stablePaths = {"/b"};
  // "/b" is on both twins and must come out once, in sorted order.
  snapshot.nodes[1].stablePaths = {"/a", "/b"};
  snapshot.nodes[0].board = snapshot.nodes[1].board = "usb:0x14200000";
  snapshot.nodes[1].stability = NameStability::kDefault;
  const std::vector<Device> devices = groupTwins(snapshot.nodes);
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].open, "/dev/cu.usbserial-0001");
  ASSERT_TRUE(devices[0].usb);
  EXPECT_EQ(devices[0].usb->device.location, "0x14200000");
  ASSERT_TRUE(devices[0].identity);
  EXPECT_EQ(devices[0].identity->name, "Silicon Labs CP210x");
  EXPECT_EQ(devices[0].stablePaths, (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(devices[0].stability, NameStability::kDefault);
  EXPECT_EQ(devices[0].board, "usb:0x14200000");
}

TEST(GroupBoards, OneBoardPerBoardTheServiceNamed) {
  const platform::UsbRegistry registry = desk::linuxDesk();
  // Without a registry the board is guessed from the name: usbmodem14101 and usbmodem14103 fall
  // together, usbmodem14201 stays apart. With linuxDesk, ttyUSB1 and ttyUSB2 both point at device
  // index 1, as interfaces 0 and 1, and make one board.
  const struct {
    const char* what;
    std::vector<std::string> paths;
    const platform::UsbRegistry* registry;
    std::vector<std::vector<std::string>> boards;  // the keys of each board, in order
  } cases[] = {
      {"a native board's interfaces, guessed",
       {"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14103", "/dev/tty.usbmodem14101"},
       nullptr,
       {{"usbmodem14101", "usbmodem14103"}}},
      {"one interface alone, another stem",
       {"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14201"},
       nullptr,
       {{"usbmodem14101"}, {"usbmodem14201"}}},
      {"a CH34x claimed by two drivers",
       {"/dev/cu.usbserial-1420", "/dev/cu.wchusbserial1420"},
       nullptr,
       {{"usbserial-1420", "wchusbserial1420"}}},
      {"two FTDI serials",
       {"/dev/cu.usbserial-A50285BI", "/dev/cu.usbserial-A50285BJ"},
       nullptr,
       {{"usbserial-A50285BI"}, {"usbserial-A50285BJ"}}},
      {"the two channels of one USB device, exactly",
       {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyS0"},
       &registry,
       {{"ttyS0"}, {"ttyUSB0"}, {"ttyUSB1", "ttyUSB2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<desk::Plug> plugs;
    for (const std::string& path : c.paths) plugs.push_back({path, 1});
    const std::vector<Device> boards = groupBoards(groupTwins(described(plugs, c.registry).nodes));
    std::vector<std::vector<std::string>> got;
    for (const Device& board : boards) got.push_back(board.keys);
    EXPECT_EQ(got, c.boards);
  }
}

// The interface listed first, 14103, is also the older one, yet 14101 leads: the order follows the
// name, not the age or the input. The age is still the smallest of 4000, 5000 and 4500.
TEST(GroupBoards, TheFirstInterfaceLeadsAndTheBoardIsAsOldAsItsFirstNode) {
  const std::vector<Device> boards =
      groupBoards(groupTwins(described({
                                           {"/dev/cu.usbmodem14103", 4000, {{9, "mpremote"}}},
                                           {"/dev/cu.usbmodem14101", 5000},
                                           {"/dev/tty.usbmodem14101", 4500},
                                       })
                                 .nodes));
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].key, "usbmodem14101");
  EXPECT_EQ(boards[0].open, "/dev/cu.usbmodem14101");
  EXPECT_EQ(boards[0].nodes,
            (std::vector<std::string>{"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14103",
                                      "/dev/tty.usbmodem14101"}));
  EXPECT_EQ(boards[0].appearedMillis, 4000);
  EXPECT_EQ(boards[0].holders, (std::vector<Holder>{{9, "mpremote"}}));
}

TEST(GroupBoards, ABoardWithoutABoardNameStandsAlone) {
  // From a service too old to name boards.
  const std::vector<Device> boards = groupBoards(groupTwins(
      {Node{"/dev/cu.usbmodem14101", {}, 1, {}}, Node{"/dev/cu.usbmodem14103", {}, 1, {}}}));
  // These two names make one board once described() has filled in the board field, so a field left
  // unset must not count as a value the two share.
  EXPECT_EQ(boards.size(), 2u);
}

TEST(VidPidText, FourLowerCaseHexDigitsEach) {
  // Leading zeros are kept, so 0x0403 gives "0403"; 0 and 0xFFFF are the ends of the 16-bit range.
  EXPECT_EQ(vidPidText(0x10c4, 0xea60), "10c4:ea60");
  EXPECT_EQ(vidPidText(0x0403, 0x6001), "0403:6001");
  EXPECT_EQ(vidPidText(0, 0xFFFF), "0000:ffff");
}

}  // namespace
}  // namespace varnel::ctl
