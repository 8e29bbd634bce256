/*
 * Checks how boards are picked: the latest one, those that match a pattern, those that are new
 * since a wait began, and the device a user names. The helpers build boards through groupTwins and
 * groupBoards, so the choices are tested on grouped devices and not on bare nodes. For waiting, a
 * set of known keys decides what is new, and forgetGone drops keys from it when their board has
 * gone.
 */
#include "ctl/selection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::ctl {
namespace {

// Takes only paths and appearance times; descriptions and holders stay empty.
std::vector<Device> boardsOf(const std::vector<std::pair<std::string, std::int64_t>>& nodes) {
  std::vector<Node> list;
  for (const auto& [path, appeared] : nodes) list.push_back(Node{path, {}, appeared, {}});
  return groupBoards(groupTwins(list));
}

std::vector<std::string> opens(const std::vector<Device>& boards) {
  std::vector<std::string> paths;
  for (const Device& board : boards) paths.push_back(board.open);
  return paths;
}

TEST(LatestBoard, TheNewestThatMayBePlugged) {
  // Built-in and Bluetooth-like ports are passed over however new they are: the speaker at 9000
  // loses to the adapter at 1000. Age is judged per board, so the usbmodem board counts as 1000
  // despite its interface at 5000, and the adapter at 3000 wins.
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
  };
  for (const auto& c : cases) {
    const std::vector<Device> boards = boardsOf(c.nodes);
    const Device* latest = latestBoard(boards);
    // A null result means no board qualifies, which the table writes as an empty path.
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
