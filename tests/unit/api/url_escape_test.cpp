/*
 * Checks the URL and HTML escaping helpers on plain strings. percentDecode reverses escapes, while
 * the others each encode for one place: HTML text, a Location value or a path in a link.
 */
#include "pkg/api/url_escape.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace varnel::api {
namespace {

TEST(PercentDecode, DecodesOrLeavesMalformedTextAlone) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"%68ealth", "health"},
      {"a%2Fb", "a/b"},
      {"%00", std::string("\0", 1)},
      {"%e6%8e%a2", "\xe6\x8e\xa2"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz", "%zz"},
      {"%41%", "%41%"},  // not "A%": a malformed escape anywhere keeps all of it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(percentDecode(c.input), c.expected);
  }
}

TEST(Escapes, HtmlAndLocation) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  // An existing %41 stays as it is here, whereas escapeUrlPath below takes a raw name and encodes
  // its percent sign as %25.
  EXPECT_EQ(escapeForLocation("/a b/\\evil/%41/\xe6"), "/a%20b/%5Cevil/%41/%E6");
}

TEST(EscapeUrlPath, KeepsPathCharactersAndEncodesTheRest) {
  struct Case {
    std::string_view name;
    std::string_view expected;
  };
  // A name with a colon gets "./" in front, since a browser would read "a:b" as a link with the
  // scheme a.
  const Case cases[] = {
      {"plain-name_1.~txt", "plain-name_1.~txt"},
      {"sub/", "sub/"},
      {"a b", "a%20b"},
      {"q?x#y%z", "q%3Fx%23y%25z"},
      {"!$&'()*+,;=@", "!$&'()*+,;=@"},
      {"<\"x\">", "%3C%22x%22%3E"},
      {"back\\slash`^{|}[]", "back%5Cslash%60%5E%7B%7C%7D%5B%5D"},
      {"中", "%E4%B8%AD"},
      {"\x01\x7F", "%01%7F"},
      {"a:b", "./a:b"},
      {"a:b/", "./a:b/"},
      {":", "./:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(escapeUrlPath(c.name), c.expected);
  }
}

}  // namespace
}  // namespace varnel::api
