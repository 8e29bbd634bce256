#include "ctl/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "ctl/visible_text.hpp"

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
    EXPECT_EQ(colourWanted(c.terminal, c.noColor, c.term), c.wanted)
        << c.terminal << " " << (c.noColor ? c.noColor : "unset") << " "
        << (c.term ? c.term : "unset");
  }
}

TEST(AgeText, RoundsDownToTheLargestUnit) {
  const std::int64_t now = 1'700'000'000'000;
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

std::vector<Device> sample() {
  return groupBoards(groupTwins({
      Node{"/dev/cu.Bluetooth-Incoming-Port", "Bluetooth-Incoming-Port", 9000, {}},
      Node{"/dev/cu.usbserial-A50285BI", "usbserial-A50285BI", 1000, {{4312, "screen"}}},
      Node{"/dev/tty.usbserial-A50285BI", "usbserial-A50285BI", 1000, {}},
      Node{"/dev/cu.usbmodem14101", "usbmodem14101", 61000, {}},
  }));
}

TEST(ListText, NewestFirstInColumnsBuiltInLast) {
  const std::string text = listText(listOrder(sample()), 121000, false);
  EXPECT_EQ(
      text,
      "/dev/cu.usbmodem14101            -                            usbmodem14101            "
      "1 min ago  -                  changes with the USB socket\n"
      "/dev/cu.usbserial-A50285BI       /dev/tty.usbserial-A50285BI  usbserial-A50285BI       "
      "2 min ago  screen (pid 4312)  stable name\n"
      "/dev/cu.Bluetooth-Incoming-Port  -                            Bluetooth-Incoming-Port  "
      "1 min ago  -                  built-in\n");
  const std::string coloured = listText(listOrder(sample()), 121000, true);
  EXPECT_NE(coloured.find("\x1b[1m/dev/cu.usbmodem14101\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[33mscreen (pid 4312)\x1b[0m"), std::string::npos);
}

// Characters as a terminal shows them, one per UTF-8 sequence.
std::size_t shownWidth(const std::string& line) {
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

TEST(ListText, OnATerminalAHeaderAndLinesWithinItsWidth) {
  struct Case {
    std::size_t columns;
    bool names, twins;       // the columns still shown
    bool descriptionsWhole;  // or cut with "…"
  };
  const Case cases[] = {
      {200, true, true, true},
      {120, false, true, true},   // what the name promises goes first
      {100, false, false, true},  // then the twins
      {80, false, false, false},  // then the descriptions are cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string text = listText(listOrder(sample()), 121000, false, c.columns);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("NODE  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("NAME") != std::string::npos, c.names);
    EXPECT_EQ(lines[0].find("ALSO") != std::string::npos, c.twins);
    EXPECT_EQ(text.find("/dev/tty.usbserial-A50285BI") != std::string::npos, c.twins);
    EXPECT_EQ(text.find("…") == std::string::npos, c.descriptionsWhole);
    for (const auto& line : lines) EXPECT_LE(shownWidth(line), c.columns) << line;
    // The node to open and its holders are never cut.
    EXPECT_NE(text.find("/dev/cu.Bluetooth-Incoming-Port"), std::string::npos);
    EXPECT_NE(text.find("screen (pid 4312)"), std::string::npos);
  }
  EXPECT_EQ(listText(listOrder(sample()), 121000, false).find("NODE"), std::string::npos)
      << "no header where standard output is no terminal";
}

TEST(WatchStartText, SaysWhatTheWatchStartsFromAndHow) {
  EXPECT_EQ(watchStartText({}, false), "watching 0 devices by looking at /dev; Ctrl-C ends it");
  EXPECT_EQ(watchStartText(listOrder(sample()), true),
            "watching 3 devices (/dev/cu.usbmodem14101, /dev/cu.usbserial-A50285BI, "
            "/dev/cu.Bluetooth-Incoming-Port) through the service's stream; Ctrl-C ends it");
  std::vector<Device> many(6, listOrder(sample()).front());
  EXPECT_NE(watchStartText(many, true)
                .find("(/dev/cu.usbmodem14101, /dev/cu.usbmodem14101, "
                      "/dev/cu.usbmodem14101, /dev/cu.usbmodem14101, …)"),
            std::string::npos);
}

TEST(ListJson, OneDocumentWithEveryField) {
  const boost::json::value doc = boost::json::parse(listJson(listOrder(sample()), false));
  EXPECT_EQ(doc.at("holders_complete"), false);
  const boost::json::array& devices = doc.at("devices").as_array();
  ASSERT_EQ(devices.size(), 3u);
  const boost::json::value expected = boost::json::parse(R"({
    "path": "/dev/cu.usbserial-A50285BI",
    "nodes": ["/dev/cu.usbserial-A50285BI", "/dev/tty.usbserial-A50285BI"],
    "name": "usbserial-A50285BI", "names": ["usbserial-A50285BI"],
    "description": "usbserial-A50285BI", "appeared_ms": 1000,
    "holders": [{"pid": 4312, "command": "screen"}],
    "name_stability": "stable", "builtin": false})");
  EXPECT_EQ(devices[1], expected);
  EXPECT_EQ(devices[2].at("builtin"), true);
  EXPECT_TRUE(devices[2].at("name_stability").is_null());
}

TEST(ChangeJson, OneObjectPerChange) {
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
  for (const auto& [change, json] : cases) EXPECT_EQ(changeJson(change), json + "\n");
}

// Every byte a terminal could take for a command, in every field a name
// fills: none reaches the text, and the JSON is valid and names the same.
TEST(Output, NamesCarryNoTerminalCommand) {
  const std::string hostile =
      std::string("\x1b]0;t\x07\x1b]52;c;cm0K\x07\x1b[2J\a\r\n\t\x7f\xc2\x9b\x9b\xff") + '\0';
  Device board;
  board.key = "usbserial-" + hostile;
  board.open = "/dev/cu." + board.key;
  board.nodes = {board.open, "/dev/tty." + board.key};
  board.keys = {board.key};
  board.description = hostile;
  board.appearedMillis = 1;
  board.holders = {{7, hostile}};
  const Change changes[] = {
      {Change::Kind::kAppeared, board.open, {}, {}, 1},
      {Change::Kind::kMoved, board.open, board.nodes[1], {}, 2},
      {Change::Kind::kHeld, board.open, {}, {7, hostile}, 3},
  };
  std::vector<std::string> texts = {listText({board}, 2, true), listText({board}, 2, false),
                                    messageLine(hostile)};
  for (const Change& change : changes) {
    texts.push_back(changeLine(change, true));
    texts.push_back(changeLine(change, false));
  }
  for (const std::string& text : texts) {
    // Only our line ends, and our colours' escapes.
    std::string withoutOurs = text;
    for (const std::string_view ours :
         {"\x1b[1m", "\x1b[2m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[0m"}) {
      for (auto at = withoutOurs.find(ours); at != std::string::npos; at = withoutOurs.find(ours)) {
        withoutOurs.erase(at, ours.size());
      }
    }
    for (const char byte : withoutOurs) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << text;
    }
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_NE(text.find("\\x1b]0;t\\x07"), std::string::npos) << text;
  }

  std::vector<std::string> documents = {listJson({board}, true)};
  for (const Change& change : changes) documents.push_back(changeJson(change));
  for (const std::string& document : documents) {
    for (const char byte : document.substr(0, document.size() - 1)) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << document;
    }
    boost::system::error_code ec;
    const boost::json::value parsed = boost::json::parse(document, ec);
    ASSERT_FALSE(ec) << document;
  }
  const boost::json::value listed = boost::json::parse(listJson({board}, true));
  const auto& device = listed.at("devices").at(0);
  EXPECT_EQ(device.at("path").as_string(), wellFormedText(board.open));
  EXPECT_EQ(device.at("holders").at(0).at("command").as_string(), wellFormedText(hostile));
}

}  // namespace
}  // namespace varnel::ctl
