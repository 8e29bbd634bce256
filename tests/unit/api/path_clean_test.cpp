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

}  // namespace
}  // namespace varnel::api
