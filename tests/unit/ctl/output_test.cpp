/*
 * Checks the text and JSON made from boards, portless devices and changes. Two fixed desks feed
 * most tests: sample(), a Mac without a USB registry, and linuxSnapshot(), with one. Their nodes
 * pass through groupTwins, groupBoards and listOrder before they are printed, so expected rows
 * depend on that grouping and order as well as on the formatting. The current time is an argument,
 * which keeps the ages in the expected text fixed. The last test puts control bytes into names and
 * looks for them in both kinds of output.
 */
#include "ctl/output.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "ctl/visible_text.hpp"
#include "tests/unit/ctl/desk.hpp"

namespace varnel::ctl {
namespace {

TEST(ColourWanted, OnlyOnATerminalWithoutNoColour) {
  // A null pointer stands for a variable that is not set. An unset TERM still allows colour, while
  // "dumb" forbids it.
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
  // Times are in milliseconds, and 0 means the time is not known. Each pair of cases sits on both
  // sides of a limit: 59'999 ms is still 59 s, 60'000 ms is 1 min. Days are the largest unit, so
  // ten of them stay "10 d".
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

// A Mac's ports whose registry is not known: each described from its name.
std::vector<Device> sample() {
  // Four nodes become three boards: the cu and tty nodes of A50285BI are twins. The numbers after
  // the paths are the times of appearance in milliseconds, which the ages in the tests below are
  // counted from.
  Snapshot snapshot = desk::described({
      {"/dev/cu.Bluetooth-Incoming-Port", 9000},
      {"/dev/cu.usbserial-A50285BI", 1000, {{4312, "screen"}}},
      {"/dev/tty.usbserial-A50285BI", 1000},
      {"/dev/cu.usbmodem14101", 61000},
  });
  // This is what ListJson expects under "description", such as "usbserial-A50285BI".
  for (Node& node : snapshot.nodes) node.description = usb::deviceKey(node.path);
  return groupBoards(groupTwins(snapshot.nodes));
}

// Linux's boards with their registry, and its devices without a port.
Snapshot linuxSnapshot() {
  const platform::UsbRegistry registry = desk::linuxDesk();
  return desk::described(desk::linuxPlugs(), &registry);
}

TEST(ListText, NewestFirstInColumnsBuiltInLast) {
  // At 121000 ms the modem, there since 61000, is 60 s old and the adapter, there since 1000, is
  // 120 s old. The Bluetooth port is 112 s old, newer than the adapter, yet comes last because it
  // is built in.
  const std::string text = listText(listOrder(sample()), 121000, false);
  EXPECT_EQ(text,
            "/dev/cu.usbmodem14101            -                            usbmodem14101 (guess)  "
            "     -  -  1 min ago  -                  changes with the USB socket\n"
            "/dev/cu.usbserial-A50285BI       /dev/tty.usbserial-A50285BI  usbserial-A50285BI "
            "(guess)  -  -  2 min ago  screen (pid 4312)  stable name\n"
            "/dev/cu.Bluetooth-Incoming-Port  -                            Bluetooth-Incoming-Port "
            "    -  -  1 min ago  -                  built-in\n");
  // The node to open is bold and the holder yellow; each is reset at once, so the colour doesn't
  // run into the next column.
  const std::string coloured = listText(listOrder(sample()), 121000, true);
  EXPECT_NE(coloured.find("\x1b[1m/dev/cu.usbmodem14101\x1b[0m"), std::string::npos);
  EXPECT_NE(coloured.find("\x1b[33mscreen (pid 4312)\x1b[0m"), std::string::npos);
}

// The columns of each line, as a script splits them: two spaces or more apart.
std::vector<std::vector<std::string>> columnsOf(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  // Each line must end in a line break. Without one, end would be npos, end + 1 would wrap to 0
  // and the loop would start over.
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    std::vector<std::string> columns;
    for (std::size_t from = 0; from < line.size();) {
      // A single space stays inside a column, so "USB JTAG/serial debug unit" is one column while
      // the padding after it separates.
      std::size_t gap = line.find("  ", from);
      if (gap == std::string::npos) gap = line.size();
      columns.push_back(line.substr(from, gap - from));
      from = line.find_first_not_of(' ', gap);
      if (from == std::string::npos) break;
    }
    rows.push_back(columns);
  }
  return rows;
}

TEST(ListText, EachBoardsProductVidPidAndSerial) {
  const Snapshot snapshot = linuxSnapshot();
  const std::vector<Device> boards = listOrder(groupBoards(groupTwins(snapshot.nodes)));
  // node, also, product, VID:PID, serial
  const std::vector<std::vector<std::string>> expected = {
      // The device's own product string, where it has one.
      {"/dev/ttyACM0", "-", "USB JTAG/serial debug unit", "303a:1001", "F4:12:FA:4F:9D:10"},
      {"/dev/ttyUSB0", "-", "CP2102 USB to UART Bridge Controller", "10c4:ea60", "0001"},
      {"/dev/ttyUSB1", "/dev/ttyUSB2", "Dual RS232-HS", "0403:6010", "-"},
      // Else the table's name: a bridge chip on a board nobody knows.
      {"/dev/ttyUSB3", "-", "WCH CH340 (USB serial chip, board unknown)", "1a86:7523", "-"},
      // No USB device behind it: what its name says, a guess.
      {"/dev/ttyS0", "-", "ttyS0 (guess)", "-", "-"},
  };
  const auto rows = columnsOf(listText(boards, 10000, false));
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The range below reads five columns, so a shorter row has to stop the test here. The columns
    // after the fifth are not compared.
    ASSERT_GE(rows[r].size(), 5u) << r;
    EXPECT_EQ(std::vector<std::string>(rows[r].begin(), rows[r].begin() + 5), expected[r]);
  }
}

TEST(PortlessText, EachDeviceWithoutAPortWhyAndWhatToDo) {
  // The serial is left out, with its comma, for the device that has none. The reason decides the
  // words after the location.
  EXPECT_EQ(portlessText(linuxSnapshot().usbWithoutPort, false),
            "no port: 2e8a:0003 RP2 Boot, serial E0C9125B0D9B, at 1-8: in its bootloader, no "
            "serial port (a drive appears)\n"
            "no port: 1a86:7523 WCH CH340 (USB serial chip, board unknown), at 1-9: no serial "
            "port: driver missing or not allowed (macOS: allow it in System Settings > Privacy & "
            "Security, or install the vendor's driver; Linux: no driver bound, see dmesg and "
            "whether its kernel module is there)\n");
  EXPECT_EQ(portlessText({}, true), "");
  // With neither a product nor an identity the device is called "USB device", and a reason without
  // words of its own, "odd", leaves just "no serial port". IDs are padded to four hex digits. The
  // escapes in the serial and the location become visible text, while the yellow around "no port:"
  // stays real.
  PortlessDevice hostile{desk::device(1, 2, "1-1\x1b[2J", "\x1b]0;t\x07"), "odd", std::nullopt};
  const std::string line = portlessText({hostile}, true);
  EXPECT_EQ(line,
            "\x1b[33mno port:\x1b[0m 0001:0002 USB device, serial \\x1b]0;t\\x07, at "
            "1-1\\x1b[2J: no serial port\n");
}

// Characters as a terminal shows them, one per UTF-8 sequence.
std::size_t shownWidth(const std::string& line) {
  // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so the three bytes
  // of "…" count as one. The width limit is in characters, and size() would report a cut line as
  // too long.
  return static_cast<std::size_t>(std::count_if(line.begin(), line.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

TEST(ListText, OnATerminalAHeaderAndLinesWithinItsWidth) {
  struct Case {
    std::size_t columns;
    bool names, twins, serials;  // the columns still shown
    bool productsWhole;          // or cut with "…"
  };
  // Each narrower width gives up one thing more, in a fixed order. A longer name in sample() or a
  // new column shifts the widths at which this happens, so the numbers here have to move with it.
  const Case cases[] = {
      {200, true, true, true, true},
      {150, false, true, true, true},    // what the name promises goes first
      {120, false, false, true, true},   // then the twins
      {100, false, false, false, true},  // then the serials
      {90, false, false, false, false},  // then the products are cut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.columns);
    const std::string text = listText(listOrder(sample()), 121000, false, c.columns);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      lines.push_back(text.substr(at, end - at));
    }
    // The header and one line for each of the three boards.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].rfind("NODE  ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[0].find("NAME") != std::string::npos, c.names);
    EXPECT_EQ(lines[0].find("ALSO") != std::string::npos, c.twins);
    // The twin's path stands in the ALSO column and nowhere else, so it must disappear from the
    // rows together with the heading.
    EXPECT_EQ(text.find("/dev/tty.usbserial-A50285BI") != std::string::npos, c.twins);
    EXPECT_EQ(lines[0].find("SERIAL") != std::string::npos, c.serials);
    EXPECT_NE(lines[0].find("VID:PID"), std::string::npos);
    EXPECT_EQ(text.find("…") == std::string::npos, c.productsWhole);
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
  // Six copies of one board: four are named and "…" stands for the rest.
  std::vector<Device> many(6, listOrder(sample()).front());
  EXPECT_NE(watchStartText(many, true)
                .find("(/dev/cu.usbmodem14101, /dev/cu.usbmodem14101, "
                      "/dev/cu.usbmodem14101, /dev/cu.usbmodem14101, …)"),
            std::string::npos);
}

TEST(ListJson, OneDocumentWithEveryField) {
  const boost::json::value doc = boost::json::parse(listJson(listOrder(sample()), false));
  EXPECT_EQ(doc.at("holders_complete"), false);
  EXPECT_EQ(doc.at("usb_without_port"), boost::json::array());
  const boost::json::array& devices = doc.at("devices").as_array();
  ASSERT_EQ(devices.size(), 3u);
  // No registry is known for this desk, so "usb" and "identity" are null, the product is a guess
  // from the name, and "board" is made from the name instead of a USB location.
  const boost::json::value expected = boost::json::parse(R"json({
    "path": "/dev/cu.usbserial-A50285BI",
    "nodes": ["/dev/cu.usbserial-A50285BI", "/dev/tty.usbserial-A50285BI"],
    "name": "usbserial-A50285BI", "names": ["usbserial-A50285BI"],
    "description": "usbserial-A50285BI", "appeared_ms": 1000,
    "holders": [{"pid": 4312, "command": "screen"}],
    "name_stability": "stable", "builtin": false, "bluetooth": false,
    "product": "usbserial-A50285BI (guess)", "usb": null, "identity": null,
    "stable_paths": [], "board": "name:usbserial-A50285BI"})json");
  // Comparing whole objects makes an added or missing field fail as well. The order of the keys
  // does not matter to Boost.JSON.
  EXPECT_EQ(devices[1], expected);
  EXPECT_EQ(devices[2].at("builtin"), true);
  EXPECT_EQ(devices[2].at("bluetooth"), true);
  EXPECT_TRUE(devices[2].at("name_stability").is_null());
}

TEST(ListJson, TheIdentityAsTheServiceWritesIt) {
  const Snapshot snapshot = linuxSnapshot();
  const std::vector<Device> boards = listOrder(groupBoards(groupTwins(snapshot.nodes)));
  const boost::json::value doc =
      boost::json::parse(listJson(boards, true, snapshot.usbWithoutPort));
  const boost::json::array& devices = doc.at("devices").as_array();
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[1].at("path"), "/dev/ttyUSB0");
  // JSON has the IDs as decimal numbers: 4292 and 60000 are the 10c4:ea60 of the text list.
  EXPECT_EQ(devices[1].at("usb"), boost::json::parse(R"({"vid": 4292, "pid": 60000,
    "serial": "0001", "manufacturer": "Silicon Labs",
    "product": "CP2102 USB to UART Bridge Controller", "interface": 0, "location": "1-3",
    "driver": "cp210x"})"));
  EXPECT_EQ(devices[1].at("identity"), boost::json::parse(R"({"name": "Silicon Labs CP210x",
    "kind": "chip", "mode": "serial", "source": "usb.ids"})"));
  EXPECT_EQ(devices[1].at("stable_paths"),
            boost::json::parse(R"(["/dev/serial/by-id/usb-Silicon_Labs-0001-if00-port0"])"));
  EXPECT_EQ(devices[1].at("board"), "usb:1-3");
  EXPECT_EQ(devices[2].at("nodes"), boost::json::parse(R"(["/dev/ttyUSB1", "/dev/ttyUSB2"])"));
  // A string the device doesn't report is null, so a reader finds the key in either case.
  EXPECT_TRUE(devices[3].at("usb").at("serial").is_null());
  EXPECT_TRUE(devices[3].at("usb").at("product").is_null());
  EXPECT_TRUE(devices[4].at("usb").is_null());  // ttyS0

  const boost::json::array& portless = doc.at("usb_without_port").as_array();
  ASSERT_EQ(portless.size(), 2u);
  EXPECT_EQ(portless[0], boost::json::parse(R"({"vid": 11914, "pid": 3,
    "serial": "E0C9125B0D9B", "manufacturer": "Raspberry Pi", "product": "RP2 Boot",
    "location": "1-8", "reason": "bootloader", "identity": {
      "name": "Raspberry Pi RP2040 in BOOTSEL", "kind": "board",
      "mode": "bootloader_without_port", "source": "raspberrypi/usb-pid"}})"));
  EXPECT_EQ(portless[1].at("reason"), "no_driver");
}

TEST(ChangeJson, OneObjectPerChange) {
  // Only a move has "from", and only held and freed have a pid and a command; the other events
  // leave these keys out instead of writing null. Each object ends in a line break, so a reader
  // can take the stream line by line, and the quote in a command is escaped.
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
  // Among these bytes, \xc2\x9b is U+009B in UTF-8, which a terminal may take for ESC [. The lone
  // \x9b and \xff are not valid UTF-8. The NUL is added on its own because a string built from a
  // literal ends at the first NUL.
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
  // With and without colour, since the coloured text has real escapes of its own around the names.
  std::vector<std::string> texts = {listText({board}, 2, true), listText({board}, 2, false),
                                    messageLine(hostile)};
  for (const Change& change : changes) {
    texts.push_back(changeLine(change, true));
    texts.push_back(changeLine(change, false));
  }
  for (const std::string& text : texts) {
    // Only our line ends, and our colours' escapes.
    std::string withoutOurs = text;
    // None of these sequences occurs in the hostile string, which has "\x1b[2J" but no "\x1b[2m",
    // so removing them can't hide a byte that came from a name.
    for (const std::string_view ours :
         {"\x1b[1m", "\x1b[2m", "\x1b[31m", "\x1b[32m", "\x1b[33m", "\x1b[0m"}) {
      for (auto at = withoutOurs.find(ours); at != std::string::npos; at = withoutOurs.find(ours)) {
        withoutOurs.erase(at, ours.size());
      }
    }
    for (const char byte : withoutOurs) {
      // Where char is signed, 0xff is -1 and would fail the test against 0x20, so the comparison
      // needs the unsigned value.
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b == '\n' || (b >= 0x20 && b != 0x7f)) << text;
    }
    // The name holds a line break too; a second one here would mean it split the line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    // The bytes must be written out visibly, not dropped, so that the user can still see what the
    // name holds.
    EXPECT_NE(text.find("\\x1b]0;t\\x07"), std::string::npos) << text;
  }

  std::vector<std::string> documents = {listJson({board}, true)};
  for (const Change& change : changes) documents.push_back(changeJson(change));
  for (const std::string& document : documents) {
    // The last byte is left out because it is the document's own line break.
    for (const char byte : document.substr(0, document.size() - 1)) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << document;
    }
    boost::system::error_code ec;
    // The overload with an error code doesn't throw, so a failure can print the document.
    const boost::json::value parsed = boost::json::parse(document, ec);
    ASSERT_FALSE(ec) << document;
  }
  const boost::json::value listed = boost::json::parse(listJson({board}, true));
  const auto& device = listed.at("devices").at(0);
  // The parser turns the escapes back into control characters, so these compare with the names
  // themselves. The names go through wellFormedText first because JSON text must be valid UTF-8
  // and can't carry the lone \x9b and \xff.
  EXPECT_EQ(device.at("path").as_string(), wellFormedText(board.open));
  EXPECT_EQ(device.at("holders").at(0).at("command").as_string(), wellFormedText(hostile));
}

}  // namespace
}  // namespace varnel::ctl
