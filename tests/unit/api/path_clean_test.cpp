#include "pkg/api/path_clean.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel::api {
namespace {

TEST(CanonicalRequestPath, CleansLexically) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"", "/"},
      {"/", "/"},
      {"api/health", "/api/health"},
      {"/api//health", "/api/health"},
      {"///api///health///", "/api/health/"},
      {"/api/./health", "/api/health"},
      {"/api/x/../health", "/api/health"},
      {"/..", "/"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/../../..", "/"},
      {"/a/b/../../../", "/"},
      {"/a/.", "/a"},
      {"/a/./", "/a/"},
      {"/a/..", "/"},
      {"/a..b/c", "/a..b/c"},  // dots inside a name are just a name
      {"/...", "/..."},
      {"/.hidden/", "/.hidden/"},
      {"/%2e%2e/x", "/%2e%2e/x"},  // escapes are not decoded here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(canonicalRequestPath(c.input), c.expected);
    // The canonical form of a canonical path is itself.
    EXPECT_EQ(canonicalRequestPath(c.expected), c.expected);
  }
}

TEST(CleanPath, DropsTheTrailingSlash) {
  EXPECT_EQ(cleanPath("/dir/"), "/dir");
  EXPECT_EQ(cleanPath("/"), "/");
  EXPECT_EQ(cleanPath(""), "/");
}

TEST(PercentDecode, DecodesOrLeavesMalformedTextAlone) {
  struct Case {
    std::string input;
    std::string expected;
    bool ok;
  };
  const Case cases[] = {
      {"plain", "plain", true},
      {"%68ealth", "health", true},
      {"a%2Fb", "a/b", true},
      {"%00", std::string("\0", 1), true},
      {"%e6%8e%a2", "\xe6\x8e\xa2", true},
      {"100%", "100%", false},
      {"%4", "%4", false},
      {"%zz", "%zz", false},
      {"%41%", "%41%", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    bool ok = !c.ok;
    EXPECT_EQ(percentDecode(c.input, &ok), c.expected);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST(Escapes, HtmlAndLocation) {
  EXPECT_EQ(htmlEscape("<a href=\"x\">'&'</a>"),
            "&lt;a href=&#34;x&#34;&gt;&#39;&amp;&#39;&lt;/a&gt;");
  EXPECT_EQ(escapeForLocation("/a b/\\evil/%41/\xe6"), "/a%20b/%5Cevil/%41/%E6");
}

}  // namespace
}  // namespace varnel::api
