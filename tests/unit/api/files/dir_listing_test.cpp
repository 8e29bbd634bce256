/*
 * Checks the HTML page made for a directory: entry order, the two kinds of escaping, and delivery
 * in pieces. renderDirListing() gives the page as one string, which serves as the reference for
 * what DirListing yields through size() and repeated nextPiece() calls. The last test reads from a
 * real descriptor to see the error for something that is not a directory.
 */
#include "pkg/api/files/dir_listing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::api {
namespace {

TEST(RenderDirListing, SortsByBytesAndEscapesHrefAndText) {
  const std::string html = renderDirListing({
      {"b.txt", false},
      {"a dir", true},
      {"Z", false},
      {".hidden", false},
      {"<x>&'\".html", false},
      {"c:d", false},
      {"é", false},
  });
  // Byte order puts '.' (0x2E) before '<' (0x3C), 'Z' (0x5A), the lower-case letters and then the
  // 0xC3 that starts é. The "./" in front of c:d stops a browser from reading "c:" as a URL
  // scheme.
  EXPECT_EQ(html,
            "<!doctype html>\n"
            "<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n"
            "<a href=\".hidden\">.hidden</a>\n"
            "<a href=\"%3Cx%3E&amp;&#39;%22.html\">&lt;x&gt;&amp;&#39;&#34;.html</a>\n"
            "<a href=\"Z\">Z</a>\n"
            "<a href=\"a%20dir/\">a dir/</a>\n"
            "<a href=\"b.txt\">b.txt</a>\n"
            "<a href=\"./c:d\">c:d</a>\n"
            "<a href=\"%C3%A9\">é</a>\n"
            "</pre>\n");
}

TEST(RenderDirListing, EmptyDirectory) {
  EXPECT_EQ(renderDirListing({}),
            "<!doctype html>\n<meta name=\"viewport\" content=\"width=device-width\">\n"
            "<pre>\n</pre>\n");
}

// A large listing comes in bounded pieces that add up to the promised size.
TEST(DirListing, ComesInPiecesOfTheMeasuredPage) {
  std::vector<DirEntry> entries;
  for (int i = 0; i < 5000; ++i) {
    // Each '<' grows to three bytes in the href (%3C) and four in the text (&lt;), so an entry
    // takes over 1400 bytes and the page over 7,000,000, far more than one 64 KiB piece.
    entries.push_back({std::to_string(i) + std::string(200, '<'), i % 7 == 0});
  }
  const std::string whole = renderDirListing(entries);
  DirListing listing(entries);
  EXPECT_EQ(listing.size(), whole.size());
  std::string joined;
  std::size_t pieces = 0;
  for (std::string piece; listing.nextPiece(piece); piece.clear()) {
    EXPECT_LE(piece.size(), 64u * 1024) << "piece " << pieces;
    joined += piece;
    ++pieces;
  }
  EXPECT_GT(pieces, 10u);
  EXPECT_EQ(joined, whole);
  // Once the end is reached, a further call must go on answering false.
  EXPECT_FALSE(listing.nextPiece(joined));
}

// The listing says what it was reading when the directory cannot be read.
TEST(DirListingRead, FailsOnANonDirectory) {
  support::FixtureDir dir;
  dir.add("file.txt");
  const int fd = ::open((dir.path() + "/file.txt").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const Result<std::shared_ptr<DirListing>> listing = DirListing::read(fd);
  ::close(fd);
  const Error& err = listing.error();
  EXPECT_TRUE(err);
  EXPECT_EQ(err.message(), "readdirent: not a directory");
  EXPECT_FALSE(listing.ok());
}

}  // namespace
}  // namespace varnel::api
