#include "pkg/base/text.hpp"

#include <gtest/gtest.h>

namespace varnel {
namespace {

TEST(ToLowerAscii, LowersOnlyAsciiLetters) {
  // "@[`{" sit next to the letters; "É" in UTF-8 and Latin-1 must survive.
  EXPECT_EQ(toLowerAscii("Content-TYPE @[`{ \xC3\x89 \xC9 z"), "content-type @[`{ \xC3\x89 \xC9 z");
}

TEST(EqualsIgnoreCase, ComparesAsciiLettersWithoutCase) {
  struct Case {
    std::string_view a;
    std::string_view b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"close", "closE", true},
      {"close", "closed", false},
      {"@", "`", false},  // 0x40 and 0x60 differ only in the case bit
      {"[", "{", false},
      {"\xC9", "\xE9", false},  // Latin-1 É and é are not ASCII
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(equalsIgnoreCase(c.a, c.b), c.equal);
    EXPECT_EQ(startsWithIgnoreCase(std::string(c.a) + "tail", c.b), c.equal);
  }
  EXPECT_FALSE(startsWithIgnoreCase("ht", "http://"));
}

TEST(TrimWhitespace, RemovesSpacesAndTabsAtBothEndsOnly) {
  EXPECT_EQ(trimWhitespace(" \t chunked \t "), "chunked");
  EXPECT_EQ(trimWhitespace("a b"), "a b");
  EXPECT_EQ(trimWhitespace(" \t "), "");
  EXPECT_EQ(trimWhitespace("\vx\f"), "\vx\f");  // not OWS
}

TEST(IsToken, AcceptsTheTcharsOfRfc9110) {
  EXPECT_TRUE(isToken("!#$%&'*+-.^_`|~09azAZ"));
  for (char c : std::string_view("\"(),/:;<=>?@[\\]{} \t\x7F\x80\xFF")) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(c)));
    EXPECT_FALSE(isTokenChar(c));
    EXPECT_FALSE(isToken(std::string("a") + c));
  }
  EXPECT_FALSE(isToken(""));
  EXPECT_FALSE(isTokenChar('\0'));
}

TEST(Utf8SequenceLength, WellFormedSequencesOnly) {
  const struct {
    std::string text;
    std::size_t length;
  } cases[] = {
      {"a", 1},
      {"\xC3\xA9", 2},          // é
      {"\xE4\xB8\xAD", 3},      // 中
      {"\xF0\x9F\x98\x80", 4},  // an emoji
      {"\xC2\x9B", 2},          // C1 CSI, well-formed all the same
      {"\x80", 0},              // a continuation byte alone
      {"\xC0\xAF", 0},          // overlong "/"
      {"\xE0\x80\xAF", 0},      // overlong
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // above U+10FFFF
      {"\xE4\xB8", 0},          // cut short
      {"\xFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8SequenceLength(c.text, 0), c.length) << c.text;
}

}  // namespace
}  // namespace varnel
