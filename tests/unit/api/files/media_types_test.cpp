#include "pkg/api/files/media_types.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace varnel::api {
namespace {

struct LookupCase {
  std::string_view ext;
  std::string_view expected;
};

template <std::size_t N>
void expectLookups(const MediaTypes& types, const LookupCase (&cases)[N]) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    EXPECT_EQ(types.lookup(c.ext), c.expected);
  }
}

// macOS has no mime.types: the built-in table alone must type every file the
// interface ships, or browsers would be left to sniff it.
TEST(MediaTypes, BuiltInTableTypesEveryFileOfTheWebInterface) {
  const MediaTypes types = MediaTypes::builtIn();
  // The source tree's path from CMake: a compiler cache with a base directory
  // makes __FILE__ relative to the build directory.
  const auto web = std::filesystem::path(VARNEL_SOURCE_DIR) / "web";
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(web)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    SCOPED_TRACE(entry.path().string());
    EXPECT_NE(types.lookup(entry.path().extension().string()), "");
  }
  EXPECT_GT(files, 0u);
}

// Browsers refuse a module script, a style sheet or streamed WebAssembly
// whose type is not exactly theirs, and render SVG only under its own type.
TEST(MediaTypes, TypesThatBrowsersCheck) {
  const MediaTypes types = MediaTypes::builtIn();
  const LookupCase cases[] = {
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".json", "application/json"},
  };
  expectLookups(types, cases);
}

// Text says it is UTF-8, so that no browser guesses another encoding; an
// image is never typed as something a browser would run or show as text.
TEST(MediaTypes, TextIsUtf8AndImagesAreImages) {
  const MediaTypes types = MediaTypes::builtIn();
  for (std::string_view ext : {".html", ".css", ".js", ".txt", ".xml"}) {
    SCOPED_TRACE(ext);
    const std::string_view type = types.lookup(ext);
    EXPECT_TRUE(type.starts_with("text/")) << type;
    EXPECT_TRUE(type.ends_with("; charset=utf-8")) << type;
  }
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".ico"}) {
    SCOPED_TRACE(ext);
    EXPECT_TRUE(types.lookup(ext).starts_with("image/")) << types.lookup(ext);
  }
}

TEST(MediaTypes, ExtensionsMatchWithoutCaseAndOnlyWithTheirDot) {
  const MediaTypes types = MediaTypes::builtIn();
  const LookupCase cases[] = {
      {".HTML", "text/html; charset=utf-8"},
      {".Js", "text/javascript; charset=utf-8"},
      {".unknownext", ""},
      {"", ""},
      {".", ""},
      {"html", ""},
  };
  expectLookups(types, cases);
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
  expectLookups(types, cases);
}

TEST(MediaTypes, SystemTableKeepsCharsetsOfTextTypes) {
  const MediaTypes types = MediaTypes::loadSystem();
  EXPECT_EQ(types.lookup(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(types.lookup(".css"), "text/css; charset=utf-8");
  EXPECT_EQ(types.lookup(".png"), "image/png");
}

}  // namespace
}  // namespace varnel::api
