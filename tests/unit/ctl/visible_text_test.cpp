#include "ctl/visible_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>

#include "pkg/api/json_writer.hpp"

namespace varnel::ctl {
namespace {

namespace json = boost::json;

// Names a local process may choose, and what a terminal is shown of them.
const struct {
  const char* what;
  std::string text;
  std::string shown;
} kHostile[] = {
    {"OSC 0 title", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
    {"OSC 52 clipboard", "\x1b]52;c;cm0gLXJmIH4K\x07", "\\x1b]52;c;cm0gLXJmIH4K\\x07"},
    {"CSI 2J", "\x1b[2J", "\\x1b[2J"},
    {"BEL, CR, LF, tab", "a\a\r\n\tb", "a\\x07\\x0d\\x0a\\x09b"},
    {"NUL", std::string("a\0b", 3), "a\\x00b"},
    {"DEL", "x\x7fy", "x\\x7fy"},
    {"a raw C1 byte, no UTF-8",
     "\x9b"
     "2J",
     "\\x9b2J"},
    {"C1 CSI as UTF-8",
     "\xc2\x9b"
     "2J",
     "\\u009b2J"},
    {"NEL as UTF-8", "\xc2\x85", "\\u0085"},
    {"invalid UTF-8", "cu.\xff", "cu.\\xff"},
    {"a sequence cut short", "\xe2\x82", "\\xe2\\x82"},
    {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
    {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
    {"printable text stays", "usbserial-A50285BI 串口 é ✓ \xc2\xa0 \xf0\x9f\x94\x8c",
     "usbserial-A50285BI 串口 é ✓ \xc2\xa0 \xf0\x9f\x94\x8c"},
    {"a backslash stays", "a\\x1b", "a\\x1b"},
};

TEST(VisibleText, NoControlReachesTheTerminal) {
  for (const auto& c : kHostile) {
    const std::string shown = visibleText(c.text);
    EXPECT_EQ(shown, c.shown) << c.what;
    // No control byte left, and what is left is well-formed: nothing to
    // escape a second time.
    for (const char byte : shown) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << c.what;
    }
    EXPECT_EQ(visibleText(shown), shown) << c.what;
    EXPECT_EQ(wellFormedText(shown), shown) << c.what;
  }
}

// What the service's JSON writer makes of text, as a JSON reader reads it
// back: the string the same node has when the service names it.
std::string asTheServiceWritesIt(std::string_view text) {
  std::string out;
  api::appendJsonString(out, text);
  return std::string(json::parse(out).as_string());
}

TEST(WellFormedText, TheSameStringAsTheServicesJson) {
  for (const auto& c : kHostile) {
    EXPECT_EQ(wellFormedText(c.text), asTheServiceWritesIt(c.text)) << c.what;
  }
  // One U+FFFD for each byte at which no sequence begins.
  EXPECT_EQ(wellFormedText("a\xe2\x82z\xff"), "a\xef\xbf\xbd\xef\xbf\xbdz\xef\xbf\xbd");
  EXPECT_EQ(wellFormedText("\xf0\x9f\x94"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST(WithoutControlBytes, TheSameDocumentWithoutAControlByte) {
  for (const auto& c : kHostile) {
    const json::value document = json::object{{"name", wellFormedText(c.text)}};
    const std::string text = withoutControlBytes(json::serialize(document));
    for (const char byte : text) {
      const auto b = static_cast<unsigned char>(byte);
      EXPECT_TRUE(b >= 0x20 && b != 0x7f) << c.what;
    }
    EXPECT_EQ(visibleText(text), text) << c.what;
    EXPECT_EQ(json::parse(text), document) << c.what;
  }
}

}  // namespace
}  // namespace varnel::ctl
