/*
 * Feeds raw request text to the parser and checks the stored request, the body count, the header
 * limit and the rejection chosen for each failure. The parse helper does the feeding in two stages
 * and gathers the outcome in one struct, which the tests then inspect. Failures that come from the
 * transport and not from the text are given to the mapping directly, as no input string can
 * produce them.
 */
#include "pkg/server/request_parser.hpp"

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <string>

namespace varnel::server {
namespace {

namespace http = boost::beast::http;

// Outcome of one parse. The header can be done while the request is not, as when part of the body
// is still to come.
struct Parsed {
  Request request;
  boost::beast::error_code ec;
  bool headerDone = false;
  bool done = false;
  std::uint64_t bodyBytes = 0;
};

// Feeds raw to a parser the way the connection does: the header first, then,
// with eager parsing, the rest as body.
Parsed parse(const std::string& raw) {
  Parsed out;
  // The parser fills out.request in place, so out must outlive it.
  RequestParser parser(out.request);
  // Without eager parsing, put stops at the end of the header, and used is then the offset where
  // the body begins.
  parser.eager(false);
  std::size_t used = parser.put(boost::asio::buffer(raw), out.ec);
  out.headerDone = parser.is_header_done();
  // A request without a body is already done here, and after an error there is nothing sound to
  // continue from.
  if (!out.ec && out.headerDone && !parser.is_done()) {
    parser.eager(true);
    parser.put(boost::asio::buffer(raw.data() + used, raw.size() - used), out.ec);
  }
  out.done = parser.is_done();
  out.bodyBytes = parser.bodyBytesSeen();
  return out;
}

TEST(RequestParser, FillsTheRequestAsSent) {
  const Parsed p =
      parse("PROPFIND /a%20b?x=1 HTTP/1.0\r\nHost: example\r\nX-Twice: 1\r\nx-twice:  2 \r\n\r\n");
  ASSERT_FALSE(p.ec) << p.ec.message();
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.request.method, "PROPFIND");
  EXPECT_EQ(p.request.target, "/a%20b?x=1");
  // Major and minor version share one number: HTTP/1.0 is 1 * 10 + 0.
  EXPECT_EQ(p.request.version, 10u);
  ASSERT_EQ(p.request.headers.fields().size(), 3u);
  // Repeated fields stay separate, in the order and letter case sent, with the spaces around the
  // value removed. Only the lookup by name ignores case.
  EXPECT_EQ(p.request.headers.fields()[2].first, "x-twice");
  EXPECT_EQ(p.request.headers.fields()[2].second, "2");
  EXPECT_EQ(p.request.headers.count("X-TWICE"), 2u);
}

TEST(RequestParser, AbsoluteFormTargetsBecomeOriginForm) {
  const std::pair<const char*, const char*> cases[] = {
      {"http://localhost:19527/api/health?x=1", "/api/health?x=1"},
      {"HTTPS://example/a/b", "/a/b"},
      {"http://example", "/"},
      {"http://example?q", "/?q"},
      {"/plain?http://x/", "/plain?http://x/"},
      {"*", "*"},
      {"ftp://example/file", "ftp://example/file"},
  };
  for (const auto& [sent, stored] : cases) {
    SCOPED_TRACE(sent);
    const Parsed p = parse(std::string("GET ") + sent + " HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_FALSE(p.ec) << p.ec.message();
    EXPECT_EQ(p.request.target, stored);
  }
}

TEST(RequestParser, CountsAndDropsBodies) {
  const Parsed length = parse("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(length.done);
  EXPECT_EQ(length.bodyBytes, 5u);
  // Only chunk data counts: 3 + 2 = 5. The size lines, the x=y extension and the trailer are left
  // out.
  const Parsed chunked = parse(
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n");
  EXPECT_TRUE(chunked.done);
  EXPECT_EQ(chunked.bodyBytes, 5u);
  const Parsed partial = parse("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc");
  EXPECT_FALSE(partial.done);
  // Three of the nine announced bytes came, which is an unfinished request and not a miscount.
  EXPECT_EQ(partial.bodyBytes, 3u);
}

TEST(RequestParser, LimitCoversTheRequestLineAndFieldsTogether) {
  const std::string line = "GET / HTTP/1.1\r\n";
  const std::string fixed = line + "Host: a\r\nX: \r\n\r\n";
  auto withFieldOf = [&](std::size_t n) {
    return line + "Host: a\r\nX: " + std::string(n, 'x') + "\r\n\r\n";
  };
  // The fixed part is 32 bytes, so the two lengths tried below give headers 4 bytes under the
  // limit and 8 bytes over it.
  const std::size_t fits = kMaxHeaderBytes - fixed.size();
  EXPECT_FALSE(parse(withFieldOf(fits - 4)).ec);
  EXPECT_EQ(parse(withFieldOf(fits + 8)).ec, http::error::header_limit);
  // A long request line uses up the same allowance.
  const std::string longTarget = "GET /" + std::string(kMaxHeaderBytes / 2, 'p') + " HTTP/1.1\r\n";
  // The two halves fit one by one, but together with the 32 bytes around them they pass the limit.
  const std::string fields = "Host: a\r\nX: " + std::string(kMaxHeaderBytes / 2, 'x') + "\r\n\r\n";
  EXPECT_EQ(parse(longTarget + fields).ec, http::error::header_limit);
}

TEST(RequestParser, ParseFailuresMapToRejections) {
  struct Case {
    const char* raw;
    // Empty would mean that no answer is sent; each case in the table expects one.
    std::optional<Rejection> expected;
  };
  // One literal is split after \x7f because a hex escape takes in every hex digit that follows,
  // and b is one.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nBad Name: x\r\n\r\n", Rejection::kInvalidHeaderName},
      {"GET / HTTP/1.1\r\n: x\r\n\r\n", Rejection::kInvalidHeaderName},
      {"GET / HTTP/1.1\r\nX: a\x7f"
       "b\r\n\r\n",
       Rejection::kInvalidHeaderValue},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       Rejection::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", Rejection::kBadRequest},
      {"GET / HTTP/2.0\r\n\r\n", Rejection::kBadRequest},
      {"GET / FTP/1.1\r\n\r\n", Rejection::kBadRequest},
      {"G@T / HTTP/1.1\r\n\r\n", Rejection::kBadRequest},
      {"GET / HTTP/1.1\nHost: a\n\n", Rejection::kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Parsed p = parse(c.raw);
    ASSERT_TRUE(p.ec);
    EXPECT_EQ(rejectionForParseError(p.ec), c.expected) << p.ec.message();
  }
  // The client went away: nothing to answer.
  EXPECT_EQ(rejectionForParseError(http::error::partial_message), std::nullopt);
  EXPECT_EQ(rejectionForParseError(http::error::end_of_stream), std::nullopt);
  EXPECT_EQ(rejectionForParseError(boost::asio::error::connection_reset), std::nullopt);
  // The limit test above shows that the parser reports this error; here only its mapping is
  // checked.
  EXPECT_EQ(rejectionForParseError(http::error::header_limit), Rejection::kHeaderTooLarge);
}

}  // namespace
}  // namespace varnel::server
