/*
 * Pins the text and JSON that varnelctl prints, down to spacing and key order where they are
 * compared as strings. Small helpers for colour and age are checked first, then the list in both
 * forms, built from one shared sample of boards, and last the one-line JSON for each kind of
 * change. The current time is passed in as a number, so the expected ages do not depend on the
 * clock.
 */
#include "ctl/output.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

namespace varnel::ctl {
namespace {

TEST(ColourWanted, OnlyOnATerminalWithoutNoColour) {
  const struct {
    bool terminal;
    const char* noColor;
    const char* term;
    bool wanted;
  } cases[] = {
      {true, nullptr, "xterm-256color", true},
      {true, nullptr, nullptr, true},
      {false, nullptr, "xterm", false},
      {true, "1", "xterm", false},
      {true, "", "xterm", true},  // set but empty does not count
      {true, nullptr, "dumb", false},
  };
  for (const auto& c : cases) {
    // A null char pointer must not be streamed, so an unset variable is labelled "unset".
    EXPECT_EQ(colourWanted(c.terminal, c.noColor, c.term), c.wanted)
        << c.terminal << " " << (c.noColor ? c.noColor : "unset") << " "
        << (c.term ? c.term : "unset");
  }
}

TEST(AgeText, RoundsDownToTheLargestUnit) {
  const std::int64_t now = 1'700'000'000'000;
  // An appearance time of 0 means unknown and prints "-" instead of an age. Each unit starts
  // exactly at its limit: 59,999 ms is still 59 s, 60,000 ms is 1 min. Days are the largest unit
  // shown here, so ten of them stay "10 d ago".
  const std::pair<std::int64_t, std::string> cases[] = {
      {0, "-"},
      {now, "just now"},
      {now + 5000, "just now"},  // a clock that went back
      {now - 999, "just now"},
      {now - 1000, "1 s ago"},
      {now - 59'999, "59 s ago"},
      {now - 60'000, "1 min ago"},
      {now - 3'599'999, "59 min ago"},
      {now - 3'600'000, "1 h ago"},
      {now - 86'400'000, "1 d ago"},
      {now - 10 * 86'400'000LL, "10 d ago"},
  };
  for (const auto& [appeared, text] : cases) EXPECT_EQ(ageText(appeared, now), text) << appeared;
}

// Four nodes make three boards, because the two usbserial nodes are twins.
std::vector<Device> sample() {
  return groupBoards(groupTwins({
      Node{"/dev/cu.Bluetooth-Incoming-Port", "Bluetooth-Incoming-Port", 9000, {}},
      Node{"/dev/cu.usbserial-A50285BI", "usbserial-A50285BI", 1000, {{4312, "screen"}}},
      Node{"/dev/tty.usbserial-A50285BI", "usbserial-A50285BI", 1000, {}},
      Node{"/dev/cu.usbmodem14101", "usbmodem14101", 61000, {}},
  }));
}

TEST(ListText, NewestFirstInColumnsBuiltInLast) {
  // At 121000 the ages are 60000, 120000 and 112000 ms, shown as 1, 2 and 1 min. The Bluetooth
  // port is newer than the usbserial board (9000 against 1000) but still comes last, being
  // built-in.
  const std::string text = listText(listOrder(sample()), 121000, false);
  // Each column but the last is padded to its widest cell plus two spaces: the longest path has 31
  // characters, so the second column starts after 33.
  EXPECT_EQ(
      text,
      "/dev/cu.usbmodem14101            -                            usbmodem14101            "
      "1 min ago  -                  changes with the USB socket\n"
      "/dev/cu.usbserial-A50285BI       /dev/tty.usbserial-A50285BI  usbserial-A50285BI       "
      "2 min ago  screen (pid 4312)  stable name\n"
      "/dev/cu.Bluetooth-Incoming-Port  -                            Bluetooth-Incoming-Port  "
      "1 min ago  -                  built-in\n");
  const std::string coloured = listText(listOrder(sample()), 121000, true);
  // The reset code follows the text directly, so the padding lies outside the coloured part.
  EXPECT_NE(coloured.find("\x1b[1m/dev/cu.usbmodem14101\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[33mscreen (pid 4312)\x1b[0m"), std::string::npos);
}

TEST(ListJson, OneDocumentWithEveryField) {
  const boost::json::value doc = boost::json::parse(listJson(listOrder(sample()), false));
  EXPECT_EQ(doc.at("holders_complete"), false);
  const boost::json::array& devices = doc.at("devices").as_array();
  ASSERT_EQ(devices.size(), 3u);
  // Both sides are compared as parsed values, so the order of keys does not matter here. Index 1
  // is this board because the list order puts the newer usbmodem one first.
  const boost::json::value expected = boost::json::parse(R"({
    "path": "/dev/cu.usbserial-A50285BI",
    "nodes": ["/dev/cu.usbserial-A50285BI", "/dev/tty.usbserial-A50285BI"],
    "name": "usbserial-A50285BI", "names": ["usbserial-A50285BI"],
    "description": "usbserial-A50285BI", "appeared_ms": 1000,
    "holders": [{"pid": 4312, "command": "screen"}],
    "name_stability": "stable", "builtin": false})");
  EXPECT_EQ(devices[1], expected);
  EXPECT_EQ(devices[2].at("builtin"), true);
  // An unknown stability is written as null, not as a word.
  EXPECT_TRUE(devices[2].at("name_stability").is_null());
}

TEST(ChangeJson, OneObjectPerChange) {
  // "from" appears only for a move, and "pid" and "command" only for held and freed. These rows
  // are compared as text, so key order and the escaped quote in the command count.
  const std::pair<Change, std::string> cases[] = {
      {{Change::Kind::kAppeared, "/dev/cu.a", {}, {}, 5},
       R"({"event":"appeared","path":"/dev/cu.a","at_ms":5})"},
      {{Change::Kind::kGone, "/dev/cu.a", {}, {}, 6},
       R"({"event":"gone","path":"/dev/cu.a","at_ms":6})"},
      {{Change::Kind::kMoved, "/dev/cu.b", "/dev/cu.a", {}, 7},
       R"({"event":"moved","path":"/dev/cu.b","from":"/dev/cu.a","at_ms":7})"},
      {{Change::Kind::kHeld, "/dev/cu.b", {}, {9, "sc\"reen"}, 8},
       R"({"event":"held","path":"/dev/cu.b","pid":9,"command":"sc\"reen","at_ms":8})"},
      {{Change::Kind::kFreed, "/dev/cu.b", {}, {9, "screen"}, 9},
       R"({"event":"freed","path":"/dev/cu.b","pid":9,"command":"screen","at_ms":9})"},
  };
  // The newline ends each object, giving one change per line.
  for (const auto& [change, json] : cases) EXPECT_EQ(changeJson(change), json + "\n");
}

}  // namespace
}  // namespace varnel::ctl
