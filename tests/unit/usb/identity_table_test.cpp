/*
 * Checks the table of USB identities at three levels: the text built into the program, the parser
 * that turns such text into rows and faults, and the lookup by vendor and product id. The embedded
 * text goes through the same parser as the small hand-written tables, so the parser tests also
 * explain what a fault in the real table means. A row with "*" for its product stands for the
 * whole vendor, and the tests follow it through parsing, sorting and lookup.
 */
#include "pkg/usb/identity_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace varnel::usb {
namespace {

// One line of text for each fault, added to failed checks so that they say which table line is
// wrong and why.
std::string faultText(const IdentityRows& parsed) {
  std::string text;
  for (const IdentityLineFault& fault : parsed.faults) {
    text += "line " + std::to_string(fault.line) + ": " + fault.reason + "\n";
  }
  return text;
}

TEST(EmbeddedIdentityTable, EveryRowReadsAndNamesItsDeviceOnce) {
  const std::string_view text = embeddedIdentityText();
  const IdentityRows parsed = parseIdentityRows(text);
  EXPECT_TRUE(parsed.faults.empty()) << faultText(parsed);

  // Every line that is not a comment became a row: none was lost unnoticed.
  std::size_t dataLines = 0;
  for (std::size_t start = 0; start < text.size();) {
    // find gives npos when the last line has no newline, and min turns that into the end of the
    // text. start then lands one past the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.front() != '#') ++dataLines;
    start = end + 1;
  }
  EXPECT_EQ(parsed.rows.size(), dataLines);
  // Without this floor an empty table would pass, since zero rows equal zero data lines.
  EXPECT_GT(parsed.rows.size(), 50u);

  std::set<std::pair<int, int>> seen;
  for (const IdentityRow& row : parsed.rows) {
    // A vendor's own row has no product id; -1 lies outside the range of real ids, so it cannot
    // clash with a listed product.
    const int product = row.productId ? *row.productId : -1;
    // emplace reports false when the pair is already there, which is how a second row for one
    // device is caught.
    EXPECT_TRUE(seen.emplace(row.vendorId, product).second)
        << row.vendorId << ":" << product << " " << row.identity.name;
  }
}

// The lookup tries vendor and product together, then the vendor's own row. 303a:1001 has its own
// row, while 303a:4001 gets "Espressif device".
TEST(KnownIdentity, FindsTheExactRowElseTheVendorsElseNone) {
  struct Case {
    std::uint16_t vendorId;
    std::uint16_t productId;
    // Empty when neither an exact row nor a vendor row exists, as for 10c4:ea61: its vendor
    // appears in the table, but only with particular products.
    std::optional<KnownIdentity> expected;
  };
  const Case cases[] = {
      {0x10c4, 0xea60,
       KnownIdentity{"Silicon Labs CP210x", IdentityKind::kChip, IdentityMode::kSerial, "usb.ids"}},
      {0x2e8a, 0x0003,
       KnownIdentity{"Raspberry Pi RP2040 in BOOTSEL", IdentityKind::kBoard,
                     IdentityMode::kBootloaderWithoutPort, "raspberrypi/usb-pid"}},
      // The exact row beats the vendor's.
      {0x303a, 0x1001,
       KnownIdentity{"Espressif USB-Serial-JTAG (ESP32-S3, -C3, -C6, -H2)", IdentityKind::kBoard,
                     IdentityMode::kSerial, "Espressif flashing tool"}},
      // An id the table does not list falls to the vendor's row.
      {0x303a, 0x4001,
       KnownIdentity{"Espressif device", IdentityKind::kBoard, IdentityMode::kSerial,
                     "espressif/usb-pids"}},
      {0x2e8a, 0x000c,
       KnownIdentity{"Raspberry Pi Debug Probe (CMSIS-DAP + UART)", IdentityKind::kProbe,
                     IdentityMode::kSerial, "raspberrypi/usb-pid"}},
      {0x0483, 0x3748,
       KnownIdentity{"ST-LINK/V2", IdentityKind::kProbe, IdentityMode::kNoSerialPort, "usb.ids"}},
      // A vendor with no row of its own: an unknown product is unknown.
      {0x10c4, 0xea61, std::nullopt},
      {0x0000, 0x0000, std::nullopt},
      {0xffff, 0xffff, std::nullopt},
  };
  for (const Case& c : cases) {
    // The hex setting lasts for both ids, without padding, so 2e8a:0003 is shown as 2e8a:3.
    SCOPED_TRACE(testing::Message() << std::hex << c.vendorId << ":" << c.productId);
    EXPECT_EQ(knownIdentity(c.vendorId, c.productId), c.expected);
  }
}

// These spellings are the ones the parser takes in the kind and mode columns, so changing a name
// here also concerns the table's text.
TEST(KnownIdentity, KindsAndModesHaveTheTablesNames) {
  EXPECT_EQ(kindName(IdentityKind::kChip), "chip");
  EXPECT_EQ(kindName(IdentityKind::kBoard), "board");
  EXPECT_EQ(kindName(IdentityKind::kProbe), "probe");
  EXPECT_EQ(modeName(IdentityMode::kSerial), "serial");
  EXPECT_EQ(modeName(IdentityMode::kBootloaderWithPort), "bootloader_with_port");
  EXPECT_EQ(modeName(IdentityMode::kBootloaderWithoutPort), "bootloader_without_port");
  EXPECT_EQ(modeName(IdentityMode::kNoSerialPort), "no_serial_port");
}

// The input lists 303a:*, 303a:1001 and 0403:6001; the rows come back as 0403:6001, 303a:1001,
// 303a:*. Vendors are in ascending order, and within a vendor the products come before the row
// that covers the rest.
TEST(ParseIdentityRows, ReadsRowsAroundCommentsAndSortsEachVendorsOwnRowLast) {
  const IdentityRows parsed = parseIdentityRows(
      "# a comment\tholding tabs\n"
      "\n"
      "303a:*\tEspressif device\tboard\tserial\tespressif/usb-pids\n"
      "303a:1001\tUSB-Serial-JTAG\tboard\tserial\tflashing tool\r\n"
      "0403:6001\tFTDI FT232R\tchip\tserial\tusb.ids");  // no newline at the end
  EXPECT_TRUE(parsed.faults.empty()) << faultText(parsed);
  ASSERT_EQ(parsed.rows.size(), 3u);
  EXPECT_EQ(parsed.rows[0].vendorId, 0x0403);
  EXPECT_EQ(parsed.rows[0].productId, 0x6001);
  EXPECT_EQ(parsed.rows[1].productId, 0x1001);
  // This line ended in \r\n, and the source is its last column, so a carriage return left in place
  // would show here.
  EXPECT_EQ(parsed.rows[1].identity.source, "flashing tool");
  EXPECT_EQ(parsed.rows[2].vendorId, 0x303a);
  EXPECT_EQ(parsed.rows[2].productId, std::nullopt);
}

// Each bad line gives exactly one fault and no row. Columns are separated by tabs alone, and an
// empty column still counts, which is why a missing name is reported as "empty name" and not as
// four columns. Ids need four lower-case hex digits on each side, and "*" is refused as a vendor.
TEST(ParseIdentityRows, SkipsABadLineAndSaysWhich) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"10c4:ea60\tSilicon Labs CP210x\tchip\tserial", "5 columns expected, found 4"},
      {"10c4:ea60\tSilicon Labs CP210x\tchip\tserial\tusb.ids\textra",
       "5 columns expected, found 6"},
      {"10c4:ea60 Silicon Labs CP210x chip serial usb.ids", "5 columns expected, found 1"},
      {"10c4:EA60\tSilicon Labs CP210x\tchip\tserial\tusb.ids", "bad vid:pid \"10c4:EA60\""},
      {"10c4:ea6\tSilicon Labs CP210x\tchip\tserial\tusb.ids", "bad vid:pid \"10c4:ea6\""},
      {"10c4ea60\tSilicon Labs CP210x\tchip\tserial\tusb.ids", "bad vid:pid \"10c4ea60\""},
      {"10g4:ea60\tSilicon Labs CP210x\tchip\tserial\tusb.ids", "bad vid:pid \"10g4:ea60\""},
      {"*:ea60\tSilicon Labs CP210x\tchip\tserial\tusb.ids", "bad vid:pid \"*:ea60\""},
      {"10c4:ea60:0\tSilicon Labs CP210x\tchip\tserial\tusb.ids", "bad vid:pid \"10c4:ea60:0\""},
      {"10c4:ea60\t\tchip\tserial\tusb.ids", "empty name"},
      {"10c4:ea60\tSilicon Labs CP210x\tbridge\tserial\tusb.ids", "unknown kind \"bridge\""},
      {"10c4:ea60\tSilicon Labs CP210x\tChip\tserial\tusb.ids", "unknown kind \"Chip\""},
      {"10c4:ea60\tSilicon Labs CP210x\tchip\tbootloader\tusb.ids", "unknown mode \"bootloader\""},
      {"10c4:ea60\tSilicon Labs CP210x\tchip\tserial\t", "empty source"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The bad line sits between two good ones, which both still read.
    const IdentityRows parsed =
        parseIdentityRows(std::string("0403:6001\tFTDI FT232R\tchip\tserial\tusb.ids\n") + c.line +
                          "\n1a86:7523\tWCH CH340\tchip\tserial\tusb.ids\n");
    // Stops here if the count is wrong, since the next checks read the first fault.
    ASSERT_EQ(parsed.faults.size(), 1u);
    // Lines are counted from 1, and the bad one follows a single good line.
    EXPECT_EQ(parsed.faults[0].line, 2u);
    EXPECT_EQ(parsed.faults[0].reason, c.reason);
    EXPECT_EQ(parsed.rows.size(), 2u);
  }
}

TEST(ParseIdentityRows, KeepsTheFirstOfTwoRowsForOneId) {
  const IdentityRows parsed = parseIdentityRows(
      "303a:*\tfirst\tboard\tserial\ta\n"
      "10c4:ea60\tfirst\tchip\tserial\ta\n"
      "303a:*\tsecond\tboard\tserial\tb\n"
      "10c4:ea60\tsecond\tchip\tserial\tb\n");
  ASSERT_EQ(parsed.faults.size(), 2u);
  EXPECT_EQ(parsed.faults[0].line, 3u);
  EXPECT_EQ(parsed.faults[0].reason, "repeats the vid:pid of line 1");
  EXPECT_EQ(parsed.faults[1].line, 4u);
  EXPECT_EQ(parsed.faults[1].reason, "repeats the vid:pid of line 2");
  ASSERT_EQ(parsed.rows.size(), 2u);
  EXPECT_EQ(parsed.rows[0].identity.name, "first");
  EXPECT_EQ(parsed.rows[1].identity.name, "first");
}

}  // namespace
}  // namespace varnel::usb
