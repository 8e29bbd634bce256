#include "pkg/api/files/media_types.hpp"

#include <gtest/gtest.h>

namespace varnel::api {
namespace {

struct LookupCase {
  std::string_view ext;
  std::string_view expected;
};

TEST(MediaTypes, BuiltInTableCoversTheWebInterface) {
  const MediaTypes types = MediaTypes::builtIn();
  const LookupCase cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".HTML", "text/html; charset=utf-8"},
      {".Js", "text/javascript; charset=utf-8"},
      {".unknownext", ""},
      {"", ""},
      {".", ""},
      {"html", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(types.lookup(c.ext), c.expected);
  }
}

TEST(MediaTypes, MimeTypesTextExtendsAndOverrides) {
  MediaTypes types = MediaTypes::builtIn();
  types.addMimeTypesText(
      "# comment line text/x-ignored ign\n"
      "text/html\t\thtml htm shtml\n"
      "application/xml\t\t\txml xsd\n"
      "text/markdown md markdown # trailing comment mdx\n"
      "Text/CQL CQL\n"
      "application/x-only-type\n"
      "font/woff2 woff2\r\n"
      "not-a-type foo\n"
      "\n"
      "   \n");
  const LookupCase cases[] = {
      {".html", "text/html; charset=utf-8"},
      {".shtml", "text/html; charset=utf-8"},
      {".xml", "application/xml"},
      {".xsd", "application/xml"},
      {".md", "text/markdown; charset=utf-8"},
      {".markdown", "text/markdown; charset=utf-8"},
      {".mdx", ""},
      {".cql", "text/cql; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".foo", ""},
      {".ign", ""},
      {".png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(types.lookup(c.ext), c.expected);
  }
}

TEST(MediaTypes, SystemTableKeepsCharsetsOfTextTypes) {
  const MediaTypes types = MediaTypes::loadSystem();
  EXPECT_EQ(types.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(types.lookup(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(types.lookup(".png"), "image/png");
}

}  // namespace
}  // namespace varnel::api
