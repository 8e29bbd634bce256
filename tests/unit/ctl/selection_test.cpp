#include "ctl/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/ctl/desk.hpp"

namespace varnel::ctl {
namespace {

std::vector<Device> boardsOf(const std::vector<std::pair<std::string, std::int64_t>>& nodes,
                             const platform::UsbRegistry* registry = nullptr) {
  std::vector<desk::Plug> plugs;
  for (const auto& [path, appeared] : nodes) plugs.push_back({path, appeared});
  return groupBoards(groupTwins(desk::described(plugs, registry).nodes));
}

std::vector<std::string> opens(const std::vector<Device>& boards) {
  std::vector<std::string> paths;
  for (const Device& board : boards) paths.push_back(board.open);
  return paths;
}

TEST(LatestBoard, TheNewestThatMayBePlugged) {
  const struct {
    std::vector<std::pair<std::string, std::int64_t>> nodes;
    std::string latest;  // empty: none
  } cases[] = {
      {{}, ""},
      {{{"/dev/cu.Bluetooth-Incoming-Port", 9000}, {"/dev/cu.debug-console", 9500}}, ""},
      {{{"/dev/cu.usbserial-1420", 1000}, {"/dev/cu.JBL-Flip-SPPDev", 9000}},
       "/dev/cu.usbserial-1420"},
      {{{"/dev/cu.usbserial-1420", 1000}, {"/dev/tty.usbserial-1430", 2000}},
       "/dev/tty.usbserial-1430"},
      // The cu. twin is preferred even when the tty. one is the newer node.
      {{{"/dev/tty.usbserial-1430", 3000},
        {"/dev/cu.usbserial-1430", 2000},
        {"/dev/cu.usbserial-1420", 1500}},
       "/dev/cu.usbserial-1430"},
      // A board is as old as its first interface.
      {{{"/dev/cu.usbmodem14101", 1000},
        {"/dev/cu.usbmodem14103", 5000},
        {"/dev/cu.usbserial-1420", 3000}},
       "/dev/cu.usbserial-1420"},
      // Ties go to the first in order.
      {{{"/dev/cu.usbserial-b", 1000}, {"/dev/cu.usbserial-a", 1000}}, "/dev/cu.usbserial-a"},
      // Linux's own names: a USB port is a board, a UART of the machine never.
      {{{"/dev/ttyS0", 9000}, {"/dev/ttyUSB3", 2000}, {"/dev/ttyUSB0", 4000}}, "/dev/ttyUSB0"},
      {{{"/dev/ttyS0", 9000}, {"/dev/rfcomm0", 9500}}, ""},
      // An FT2232H is as old as its first channel.
      {{{"/dev/ttyUSB1", 3000}, {"/dev/ttyUSB2", 6000}, {"/dev/ttyUSB0", 4000}}, "/dev/ttyUSB0"},
  };
  const platform::UsbRegistry registry = desk::linuxDesk();
  for (const auto& c : cases) {
    const std::vector<Device> boards = boardsOf(c.nodes, &registry);
    const Device* latest = latestBoard(boards);
    EXPECT_EQ(latest == nullptr ? "" : latest->open, c.latest);
  }
}

TEST(MatchesGlob, AnyNodeByPathNameOrKey) {
  const std::vector<Device> boards = boardsOf(
      {{"/dev/cu.usbmodem14101", 1}, {"/dev/tty.usbmodem14101", 1}, {"/dev/cu.usbmodem14103", 1}});
  ASSERT_EQ(boards.size(), 1u);
  // The pattern has to cover a whole name, so "usbmodem" alone fails where "usbmodem1410?"
  // matches. One fitting node is enough for the board: "*14103" matches through the second
  // interface. An empty pattern sets no condition.
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"/dev/cu.usbmodem*", true},
      {"*14103", true},
      {"tty.usbmodem14101", true},
      {"usbmodem1410?", true},
      {"cu.usbserial*", false},
      {"usbmodem", false},
      {"[!u]*", true},  // "/dev/..." paths
  };
  for (const auto& [glob, matches] : cases)
    EXPECT_EQ(matchesGlob(boards[0], glob), matches) << glob;
}

TEST(MatchesGlob, AUsbDevicesIdentity) {
  const platform::UsbRegistry registry = desk::linuxDesk();
  const std::vector<Device> boards =
      groupBoards(groupTwins(desk::described(desk::linuxPlugs(), &registry).nodes));
  // The boards each glob matches, by the node to open.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"10c4:ea60", {"/dev/ttyUSB0"}},          // VID:PID
      {"10C4:EA60", {"/dev/ttyUSB0"}},          // in capitals
      {"303a:*", {"/dev/ttyACM0"}},             // the vendor's every product
      {"1a86:75?3", {"/dev/ttyUSB3"}},          // a glob of hex
      {"0403:6001", {}},                        // another of the vendor's chips
      {"0001", {"/dev/ttyUSB0"}},               // a serial
      {"F4:12:FA:4F:9D:10", {"/dev/ttyACM0"}},  // a serial with colons, exactly
      {"f4:12:fa:4f:9d:10", {}},                // serials are as the device says
      {"CP2102*", {"/dev/ttyUSB0"}},            // a product
      {"Dual RS232-HS", {"/dev/ttyUSB1"}},      // both channels, one board
      {"FTDI", {"/dev/ttyUSB1"}},               // a maker
      {"Espressif*", {"/dev/ttyACM0"}},         // the maker, and the table's name
      {"WCH CH340", {"/dev/ttyUSB3"}},          // the table's name for no product
      {"Arduino*", {}},                         // none
      {"ttyS0", {"/dev/ttyS0"}},                // names as before
  };
  for (const auto& [glob, expected] : cases) {
    std::vector<std::string> matched;
    for (const Device& board : boards) {
      if (matchesGlob(board, glob)) matched.push_back(board.open);
    }
    EXPECT_EQ(matched, expected) << glob;
  }
}

TEST(WaitCandidates, NewBoardsThatMatchAndForgetWhatWent) {
  const std::vector<Device> before = boardsOf({{"/dev/cu.usbserial-1420", 1}});
  std::set<std::string> known = keysOf(before);

  // A second interface of a known board is not new; a fresh board is, once.
  const std::vector<Device> now = boardsOf({{"/dev/cu.usbserial-1420", 1},
                                            {"/dev/cu.usbmodem14101", 2},
                                            {"/dev/tty.usbmodem14101", 2},
                                            {"/dev/cu.usbmodem14103", 3},
                                            {"/dev/cu.Bluetooth-Incoming-Port", 4}});
  // Of the three boards in the list, the adapter is already known and the Bluetooth port is
  // built-in. The two usbmodem interfaces count as one board, so one path remains.
  EXPECT_EQ(opens(waitCandidates(now, known, "")),
            (std::vector<std::string>{"/dev/cu.usbmodem14101"}));
  // The only board that fits the pattern is already known, and a match does not make it new.
  EXPECT_EQ(opens(waitCandidates(now, known, "*usbserial*")), (std::vector<std::string>{}));

  // Unplugged and plugged again: new again.
  forgetGone(known, boardsOf({}));
  // No boards are present, so no key may stay in the set.
  EXPECT_TRUE(known.empty());
  // The adapter held back above is now a candidate again, from the same list of boards.
  EXPECT_EQ(opens(waitCandidates(now, known, "*usb*")),
            (std::vector<std::string>{"/dev/cu.usbmodem14101", "/dev/cu.usbserial-1420"}));
}

TEST(FindDevice, ByPathNodeNameOrKey) {
  const std::vector<Device> devices = groupTwins(
      {Node{"/dev/cu.usbserial-1420", {}, 1, {}}, Node{"/dev/tty.usbserial-1420", {}, 1, {}}});
  // Any spelling of either twin finds the same device, and the node to open stays the cu. one even
  // when the tty. one was asked for.
  for (const char* name : {"/dev/cu.usbserial-1420", "/dev/tty.usbserial-1420", "cu.usbserial-1420",
                           "tty.usbserial-1420", "usbserial-1420"}) {
    const Device* found = findDevice(devices, name);
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(found->open, "/dev/cu.usbserial-1420");
  }
  // Names must match in full: a path one digit short or a bare stem finds nothing. An empty name
  // finds nothing either, unlike an empty pattern in matchesGlob.
  for (const char* name : {"/dev/cu.usbserial-142", "usbserial", "/dev/null", ""}) {
    EXPECT_EQ(findDevice(devices, name), nullptr) << name;
  }
}

}  // namespace
}  // namespace varnel::ctl
