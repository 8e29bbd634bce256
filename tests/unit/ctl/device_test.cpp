/*
 * Follows serial nodes through the two grouping steps and checks the name rules beneath them.
 * deviceKey strips a path to the key that twins share, groupTwins joins cu. and tty. nodes with
 * the same key into one Device, and groupBoards then joins devices that belong to one board. The
 * name tests pin which keys count as built-in, Bluetooth or stable. Expected lists are compared in
 * order, so the sorting is part of what is checked.
 */
#include "ctl/device.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::ctl {
namespace {

// Builds a node with an empty description. The defaults, an appearance time of 0 and no holders,
// serve tests that look only at names.
Node node(std::string path, std::int64_t appeared = 0, std::vector<Holder> holders = {}) {
  return Node{std::move(path), {}, appeared, std::move(holders)};
}

std::vector<std::string> keysOf(const std::vector<Device>& devices) {
  std::vector<std::string> keys;
  for (const Device& d : devices) keys.push_back(d.key);
  return keys;
}

TEST(DeviceKey, DropsTheDirectoryAndTheNodePrefix) {
  // The key is what remains after the last slash and one leading "cu." or "tty.". A name that is
  // all prefix gives an empty key, and "ttyUSB0" stays whole because no dot follows "tty".
  const std::pair<std::string, std::string> cases[] = {
      {"/dev/cu.usbserial-1420", "usbserial-1420"},
      {"/dev/tty.usbserial-1420", "usbserial-1420"},
      {"cu.usbmodem14101", "usbmodem14101"},
      {"/some/dir/tty.x", "x"},
      {"/dev/cu.", ""},
      {"/dev/cu.tty.x", "tty.x"},  // one prefix only
      {"ttyUSB0", "ttyUSB0"},
  };
  for (const auto& [path, key] : cases) EXPECT_EQ(deviceKey(path), key) << path;
}

TEST(NameKinds, BuiltInBluetoothAndNameStability) {
  // The three answers are independent: "iPhone-WirelessiAP" is both built-in and Bluetooth, while
  // "JBL-Flip-4-SPPDev" is only Bluetooth. One letter at the end can decide the stability:
  // "A50285BIB" is stable and "A50285BIE" is unknown.
  const struct {
    std::string key;
    bool builtin;
    bool bluetooth;
    NameStability stability;
  } cases[] = {
      {"Bluetooth-Incoming-Port", true, true, NameStability::kUnknown},
      {"bluetooth-modem", true, true, NameStability::kUnknown},
      {"debug-console", true, false, NameStability::kUnknown},
      {"wlan-debug", true, false, NameStability::kUnknown},
      {"MALS", true, false, NameStability::kUnknown},
      {"SOC", true, false, NameStability::kUnknown},
      {"iPhone-WirelessiAP", true, true, NameStability::kUnknown},
      {"JBL-Flip-4-SPPDev", false, true, NameStability::kUnknown},
      {"ESP32test-ESP32SPP", false, true, NameStability::kUnknown},
      {"Galaxy-Buds-SerialPort", false, true, NameStability::kUnknown},
      {"usbserial-A50285BI", false, false, NameStability::kStable},
      {"usbserial-A50285BIB", false, false, NameStability::kStable},  // channel B
      {"usbserial-A50285BIE", false, false, NameStability::kUnknown},
      {"usbserial-12345678", false, false, NameStability::kSocket},  // digits: a location
      {"usbserial-0001", false, false, NameStability::kDefault},
      {"usbserial-1420", false, false, NameStability::kSocket},
      {"usbserial-", false, false, NameStability::kUnknown},
      {"usbmodem97B6DC141", false, false, NameStability::kStable},
      {"usbmodem14101", false, false, NameStability::kSocket},
      {"usbmodemfa131", false, false, NameStability::kSocket},
      {"usbmodemzz", false, false, NameStability::kUnknown},
      {"wchusbserial1420", false, false, NameStability::kSocket},
      {"SLAB_USBtoUART", false, false, NameStability::kUnknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBuiltinName(c.key), c.builtin) << c.key;
    EXPECT_EQ(isBluetoothLike(c.key), c.bluetooth) << c.key;
    EXPECT_EQ(guessNameStability(c.key), c.stability) << c.key;
  }
}

TEST(GroupTwins, OneDevicePerNameWithTheCallOutNodeToOpen) {
  // Four nodes make three devices, since the two usbserial-1420 nodes share a key. The tty. twin
  // is given first, yet the cu. one must be chosen to open.
  const std::vector<Device> devices = groupTwins({
      node("/dev/tty.usbserial-1420", 2000, {{7, "screen"}}),
      node("/dev/cu.usbserial-1420", 3000, {{3, "picocom"}, {7, "screen"}}),
      node("/dev/tty.only-tty", 5000),
      node("/dev/cu.Bluetooth-Incoming-Port", 0),
  });
  // The order is by key in byte order, so the capital B sorts before the small letters. The
  // indices used below rely on this order and on the ASSERT.
  ASSERT_EQ(keysOf(devices),
            (std::vector<std::string>{"Bluetooth-Incoming-Port", "only-tty", "usbserial-1420"}));
  const Device& board = devices[2];
  EXPECT_EQ(board.open, "/dev/cu.usbserial-1420");
  EXPECT_EQ(board.nodes,
            (std::vector<std::string>{"/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420"}));
  EXPECT_EQ(board.appearedMillis, 2000);  // the earlier twin
  // Process 7 holds both twins but is listed once, and the merged list runs by pid: 3, then 7.
  EXPECT_EQ(board.holders, (std::vector<Holder>{{3, "picocom"}, {7, "screen"}}));
  EXPECT_EQ(board.stability, NameStability::kSocket);
  EXPECT_EQ(devices[1].open, "/dev/tty.only-tty");
  EXPECT_TRUE(devices[0].builtin);
  EXPECT_EQ(devices[0].appearedMillis, 0);
}

TEST(GroupBoards, MergesInterfacesAndTheTwoDriversOfOneAdapter) {
  // The usbmodem keys 14101 and 14103 differ only in the last digit and merge, while 14101 and
  // 14201 differ earlier and do not. A usbserial key merges with a wchusbserial key that carries
  // the same number, 1420. The keys ending in BI and BJ stay two boards although only their last
  // character differs.
  const struct {
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> boards;  // the keys of each board, in order
  } cases[] = {
      {{"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14103", "/dev/tty.usbmodem14101"},
       {{"usbmodem14101", "usbmodem14103"}}},
      // One interface alone stays alone; another stem is another board.
      {{"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14201"}, {{"usbmodem14101"}, {"usbmodem14201"}}},
      {{"/dev/cu.usbserial-1420", "/dev/cu.wchusbserial1420"},
       {{"usbserial-1420", "wchusbserial1420"}}},
      {{"/dev/cu.usbserial-1420", "/dev/cu.wchusbserial1430"},
       {{"usbserial-1420"}, {"wchusbserial1430"}}},
      {{"/dev/cu.usbserial-A50285BI", "/dev/cu.usbserial-A50285BJ"},
       {{"usbserial-A50285BI"}, {"usbserial-A50285BJ"}}},
  };
  for (const auto& c : cases) {
    std::vector<Node> nodes;
    for (const std::string& path : c.paths) nodes.push_back(node(path));
    // Twins are joined first, so the tty. node in the first row adds no key of its own to the
    // board.
    const std::vector<Device> boards = groupBoards(groupTwins(nodes));
    std::vector<std::vector<std::string>> got;
    for (const Device& board : boards) got.push_back(board.keys);
    EXPECT_EQ(got, c.boards) << c.paths.front();
  }
}

TEST(GroupBoards, TheFirstInterfaceLeadsAndTheBoardIsAsOldAsItsFirstNode) {
  // The interface ending in 3 comes first in the input and is the oldest, yet the one ending in 1
  // must lead.
  const std::vector<Device> boards = groupBoards(groupTwins({
      node("/dev/cu.usbmodem14103", 4000, {{9, "mpremote"}}),
      node("/dev/cu.usbmodem14101", 5000),
      node("/dev/tty.usbmodem14101", 4500),
  }));
  ASSERT_EQ(boards.size(), 1u);
  EXPECT_EQ(boards[0].key, "usbmodem14101");
  EXPECT_EQ(boards[0].open, "/dev/cu.usbmodem14101");
  EXPECT_EQ(boards[0].nodes,
            (std::vector<std::string>{"/dev/cu.usbmodem14101", "/dev/cu.usbmodem14103",
                                      "/dev/tty.usbmodem14101"}));
  // The earliest of 4000, 5000 and 4500, taken here from the interface that does not lead.
  EXPECT_EQ(boards[0].appearedMillis, 4000);
  // The holder has the second interface open, and the whole board counts as held by it.
  EXPECT_EQ(boards[0].holders, (std::vector<Holder>{{9, "mpremote"}}));
}

}  // namespace
}  // namespace varnel::ctl
