/*
 * Checks the request parser, which is fed raw bytes in puts and fills a Request that the caller
 * owns. Head bytes go to putHead until it answers kDone, and what follows goes to putBody; each
 * put says how many bytes it used, and the caller must offer the unused ones again. Bodies are
 * counted but not kept. Other tests cover the limits on the head and on an unfinished chunk line,
 * and the Rejection that a failed head gives.
 */
#include "pkg/http/request_parser.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varnel::http {
namespace {

using State = ParseStep::State;

// What a test needs to know after a run. It holds the values and not the parser, which is gone by
// the time parse returns.
struct Parsed {
  Request request;
  ParseStep step;  // the last put's
  bool headerDone = false;
  bool done = false;
  std::uint64_t bodyBytes = 0;
};

// Feeds raw to a parser the way the connection does: the head first, in
// pieces of at most piece bytes, keeping what the parser leaves unused, then
// the rest as body.
Parsed parse(const std::string& raw, std::size_t piece = std::string::npos) {
  Parsed out;
  // The parser writes into out.request, so the request must exist before it and stay in place
  // while it works.
  RequestParser parser(out.request);
  std::size_t used = 0;
  std::size_t arrived = 0;
  while (true) {
    // Capping piece at the message size keeps the sum from wrapping when piece is npos, which then
    // means everything at once.
    arrived = std::min(raw.size(), arrived + std::min(piece, raw.size()));
    // The buffer starts at the first unused byte, not at the newest one, so a line cut by the last
    // piece is offered again together with what has arrived since.
    out.step = parser.putHead(boost::asio::buffer(raw.data() + used, arrived - used));
    used += out.step.used;
    // Running out of input also ends the loop; the state then stays kNeedMore, which is how a test
    // sees an unfinished head.
    if (out.step.state != State::kNeedMore || arrived == raw.size()) break;
  }
  out.headerDone = parser.headDone();
  // A request without a body is done with its head, so putBody is called just when more is
  // expected, with all the remaining bytes in one put.
  if (out.step.state == State::kDone && !parser.done()) {
    out.step = parser.putBody(boost::asio::buffer(raw.data() + used, raw.size() - used));
  }
  out.done = parser.done();
  out.bodyBytes = parser.bodyBytesSeen();
  return out;
}

// Copies the fields into strings in stored order, names spelled as stored, so a test can compare
// the whole list at once.
std::vector<std::pair<std::string, std::string>> fieldsOf(const Request& request) {
  std::vector<std::pair<std::string, std::string>> fields;
  request.headers.forEach(
      [&](std::string_view name, std::string_view value) { fields.emplace_back(name, value); });
  return fields;
}

TEST(RequestParser, FillsTheRequestAsSent) {
  const Parsed p =
      parse("PROPFIND /a%20b?x=1 HTTP/1.0\r\nHost: example\r\nX-Twice: 1\r\nx-twice:  2 \r\n\r\n");
  ASSERT_EQ(p.step.state, State::kDone);
  EXPECT_TRUE(p.done);
  EXPECT_EQ(p.request.method, "PROPFIND");
  EXPECT_EQ(p.request.target, "/a%20b?x=1");
  EXPECT_EQ(p.request.version, 10u);
  // Spaces around a value are trimmed, so "  2 " is stored as "2", while repeated names stay
  // separate and keep their own spelling.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Host", "example"}, {"X-Twice", "1"}, {"x-twice", "2"}};
  EXPECT_EQ(fieldsOf(p.request), fields);
  EXPECT_EQ(p.request.headers.count("X-TWICE"), 2u);
  // Lookup ignores case, and with two matching fields it gives the first one's value.
  EXPECT_EQ(p.request.headers.get("x-TWICE"), "1");
  EXPECT_EQ(p.request.headers.get("Missing"), std::nullopt);
}

TEST(RequestParser, AbsoluteFormTargetsKeepTheirPathAsReceivedAndTellTheirAuthority) {
  struct Case {
    const char* sent;
    const char* stored;
    std::optional<std::string> authority;
  };
  const Case cases[] = {
      {"http://localhost:19527/api/health?x=1", "/api/health?x=1", "localhost:19527"},
      {"HTTPS://example/a/b", "/a/b", "example"},
      {"http://example", "", "example"},
      {"http://example?q", "?q", "example"},
      {"http://example//a", "//a", "example"},
      {"ftp://example/api/health", "/api/health", "example"},
      {"a+b.c-d://h/x", "/x", "h"},
      {"http://localhost@evil.example/x", "/x", "localhost@evil.example"},
      {"http:///api/nodes", "/api/nodes", ""},
      {"/plain?http://x/", "/plain?http://x/", std::nullopt},
      {"*", "*", std::nullopt},
      {"1a://h/x", "1a://h/x", std::nullopt},
      {"http:/x", "http:/x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sent);
    const Parsed p = parse(std::string("GET ") + c.sent + " HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(p.step.state, State::kDone);
    EXPECT_EQ(p.request.target, c.stored);
    EXPECT_EQ(p.request.targetAuthority, c.authority);
  }
}

TEST(RequestParser, ReportsHowTheRequestIsFramed) {
  struct Case {
    const char* raw;
    bool keepAlive;
    bool bodyFollows;
    std::optional<std::uint64_t> contentLength;
  };
  // A Content-Length of 0 is reported as 0 with no body to follow, which is not the same as having
  // no length. A chunked request has a body but no length. Keep-alive is the default in HTTP/1.1
  // and must be asked for in HTTP/1.0.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", true, false, std::nullopt},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false, std::nullopt},
      {"GET / HTTP/1.0\r\n\r\n", false, false, std::nullopt},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true, false, std::nullopt},
      {"POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", true, false, 0},
      {"POST / HTTP/1.1\r\nContent-Length: 7\r\n\r\n", true, true, 7},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    Request request;
    RequestParser parser(request);
    // A buffer only points at its bytes, so the string must outlive the put. Its size also leaves
    // out the literal's closing NUL.
    const std::string raw = c.raw;
    const ParseStep step = parser.putHead(boost::asio::buffer(raw));
    EXPECT_EQ(step.used, raw.size());
    ASSERT_EQ(step.state, State::kDone);
    ASSERT_TRUE(parser.headDone());
    EXPECT_EQ(parser.keepAlive(), c.keepAlive);
    EXPECT_EQ(parser.bodyFollows(), c.bodyFollows);
    EXPECT_EQ(parser.contentLength(), c.contentLength);
  }
}

// Empty lines before a request line are ignored (RFC 9112 section 2.2), also
// when they arrive alone; after the request line has begun they are not.
TEST(RequestParser, SkipsEmptyLinesBeforeTheRequestLineOnly) {
  Request request;
  RequestParser parser(request);
  // Three line ends in five bytes, one of them a bare LF. They are used up at once although no
  // request has begun.
  const std::string newlines = "\r\n\n\r\n";
  ParseStep step = parser.putHead(boost::asio::buffer(newlines));
  EXPECT_EQ(step.used, newlines.size());
  EXPECT_EQ(step.state, State::kNeedMore);
  // One more empty line comes ahead of the request line, now in the same put as the rest.
  const std::string head = "\r\nGET /x HTTP/1.1\r\nHost: a\r\n\r\n";
  step = parser.putHead(boost::asio::buffer(head));
  EXPECT_EQ(step.used, head.size());
  ASSERT_EQ(step.state, State::kDone);
  EXPECT_EQ(request.target, "/x");

  Request started;
  RequestParser second(started);
  // Here the request line arrives first, so the same two bytes that were skipped above now end the
  // head.
  const std::string line = "GET /y HTTP/1.1\r\n";
  EXPECT_EQ(second.putHead(boost::asio::buffer(line)).used, line.size());
  const std::string blank = "\r\n";
  step = second.putHead(boost::asio::buffer(blank));
  EXPECT_EQ(step.used, blank.size());
  EXPECT_EQ(step.state, State::kDone);
  EXPECT_TRUE(second.headDone());
}

// Each put says how many bytes it took and how the request stands: a head
// split inside a field line asks for more, and the rest given again with
// what followed completes it; the body is taken up to its end, so that a
// pipelined request's bytes stay for the next parser.
TEST(RequestParser, AnswersEachPutWithWhatItTookAndHowTheRequestStands) {
  const std::string head = "POST /a HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n";
  const std::string next = "GET /b HTTP/1.1\r\n\r\n";
  Request request;
  RequestParser parser(request);
  // The request line with its CRLF takes 18 bytes, so 22 bytes end just after "Host", before the
  // colon.
  const std::string split = head.substr(0, 22);
  ParseStep step = parser.putHead(boost::asio::buffer(split));
  EXPECT_EQ(step.state, State::kNeedMore);
  // How much of the cut line is used is left open; the test relies on step.used alone to know
  // where to go on.
  ASSERT_LE(step.used, split.size());
  // Everything not yet used is sent again, followed by the first two bytes of the body.
  const std::string rest = head.substr(step.used) + "ab";
  step = parser.putHead(boost::asio::buffer(rest));
  EXPECT_EQ(step.state, State::kDone);
  // The head stops at its empty line: the two body bytes are not counted as used and go to putBody
  // next.
  EXPECT_EQ(step.used, rest.size() - 2);
  EXPECT_EQ(request.target, "/a");

  const std::string part = "ab";
  step = parser.putBody(boost::asio::buffer(part));
  EXPECT_EQ(step.state, State::kNeedMore);
  EXPECT_EQ(step.used, part.size());
  // One byte completes the body of three. Used is therefore 1, and the start of the next request
  // is left untouched.
  const std::string last = "c" + next;
  step = parser.putBody(boost::asio::buffer(last));
  EXPECT_EQ(step.state, State::kDone);
  EXPECT_EQ(step.used, 1u);
  EXPECT_EQ(parser.bodyBytesSeen(), 3u);

  // A body that breaks its framing fails the put.
  Request chunked;
  RequestParser broken(chunked);
  const std::string chunkedHead = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(broken.putHead(boost::asio::buffer(chunkedHead)).state, State::kDone);
  // "zz" is not a hexadecimal chunk size.
  const std::string badChunk = "zz\r\nabc\r\n";
  EXPECT_EQ(broken.putBody(boost::asio::buffer(badChunk)).state, State::kFailed);
}

TEST(RequestParser, CountsAndDropsBodies) {
  const Parsed length = parse("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_TRUE(length.done);
  EXPECT_EQ(length.bodyBytes, 5u);
  // Only the chunk data count, 3 + 2 = 5; the sizes, the extension "x=y" and the trailer do not.
  // The trailer field is also kept out of the request's headers.
  const Parsed chunked = parse(
      "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3;x=y\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n");
  EXPECT_TRUE(chunked.done);
  EXPECT_EQ(chunked.bodyBytes, 5u);
  EXPECT_FALSE(chunked.request.headers.has("Trailer"));
  // Nine bytes are declared and three arrive, so the request is not done, but the three are
  // counted.
  const Parsed partial = parse("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 9\r\n\r\nabc");
  EXPECT_FALSE(partial.done);
  EXPECT_EQ(partial.bodyBytes, 3u);
}

TEST(RequestParser, LimitCoversTheWholeHeadHoweverItArrives) {
  const std::string line = "GET / HTTP/1.1\r\n";
  // The head with an empty X value. Its size is what a head costs before any filler is added.
  const std::string fixed = line + "Host: a\r\nX: \r\n\r\n";
  auto withFieldOf = [&](std::size_t n) {
    return line + "Host: a\r\nX: " + std::string(n, 'x') + "\r\n\r\n";
  };
  // With this much filler the head is exactly kMaxHeaderBytes long, which still passes; one byte
  // more must fail, in whatever pieces it comes.
  const std::size_t fits = kMaxHeaderBytes - fixed.size();
  // Whole, in pieces that end inside the fields, and byte by byte near the end.
  for (const std::size_t piece :
       {std::string::npos, std::size_t{20}, std::size_t{65536}, std::size_t{kMaxHeaderBytes - 5}}) {
    SCOPED_TRACE(piece);
    EXPECT_EQ(parse(withFieldOf(fits), piece).step.state, State::kDone);
    for (const std::size_t over : {fits + 1, fits + 600}) {
      const ParseStep step = parse(withFieldOf(over), piece).step;
      EXPECT_EQ(step.state, State::kFailed);
      EXPECT_EQ(step.rejection, Rejection::kHeaderTooLarge);
    }
  }
  // A long request line uses up the same allowance.
  const std::string longTarget = "GET /" + std::string(kMaxHeaderBytes / 2, 'p') + " HTTP/1.1\r\n";
  const std::string fields = "Host: a\r\nX: " + std::string(kMaxHeaderBytes / 2, 'x') + "\r\n\r\n";
  for (const std::size_t piece : {std::string::npos, std::size_t{4096}}) {
    const ParseStep step = parse(longTarget + fields, piece).step;
    EXPECT_EQ(step.state, State::kFailed);
    EXPECT_EQ(step.rejection, Rejection::kHeaderTooLarge);
  }
}

// What the connection keeps of a head while it answers is never more than the
// head itself, however small its fields.
TEST(RequestParser, StoredFieldsTakeNoMoreThanTheirLines) {
  std::string raw = "GET / HTTP/1.1\r\nHost: a\r\n";
  // Each field is a 4-byte line, so these make 800,000 bytes. Any fixed cost kept per field would
  // soon outweigh such short lines and break the bound checked below.
  const std::size_t tiny = 200000;
  for (std::size_t i = 0; i < tiny; ++i) raw += "a:\r\n";
  raw += "\r\n";
  const Parsed p = parse(raw, 65536);
  ASSERT_EQ(p.step.state, State::kDone);
  EXPECT_EQ(p.request.headers.count("a"), tiny);
  EXPECT_LE(p.request.headers.storedBytes(), raw.size());
}

TEST(UnfinishedBodyLine, IsBoundedByItsKind) {
  // Exactly kMaxChunkLineBytes long: two characters and the filler. One more is too long, but a
  // CRLF in front, the end of the previous chunk's data, is not counted.
  const std::string chunkLine = "1;" + std::string(kMaxChunkLineBytes - 2, 'x');
  // After a chunk of size 0 come trailers, which get the larger kMaxHeaderBytes limit. The "0;ext"
  // line counts towards it, so the filler is shortened by the size of this prefix. The 0 line
  // itself still has to keep to the chunk line limit, as the last case shows.
  const std::string lastChunk = "0;ext\r\nX-T: ";
  const std::pair<std::string, bool> cases[] = {
      {"", false},
      {"\r\n", false},
      {"\r\nfff", false},
      {chunkLine, false},
      {chunkLine + "x", true},
      {"\r\n" + chunkLine, false},
      {lastChunk + std::string(kMaxHeaderBytes - lastChunk.size(), 'v'), false},
      {lastChunk + std::string(kMaxHeaderBytes - lastChunk.size() + 1, 'v'), true},
      {"0;" + std::string(kMaxChunkLineBytes, 'e') + "\r\n", true},
  };
  for (const auto& [pending, tooLong] : cases) {
    // Some inputs are as long as a whole head, so just their first 16 characters name the case.
    SCOPED_TRACE(pending.substr(0, 16));
    EXPECT_EQ(unfinishedBodyLineTooLong(pending), tooLong);
  }
}

TEST(RequestParser, ParseFailuresMapToRejections) {
  struct Case {
    const char* raw;
    Rejection expected;
  };
  // A second Transfer-Encoding is refused even when both say chunked, and two lengths that differ
  // are refused too. Lines ending in a bare LF fail here, unlike the empty lines allowed ahead of
  // a request. The value with \x7f is written as two literals because the "b" after it would
  // otherwise be read as part of the hex escape.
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
      // Content-Length with Transfer-Encoding is refused alike in either order.
      {"POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       Rejection::kBadRequest},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n",
       Rejection::kBadRequest},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const Parsed p = parse(c.raw);
    // The rejection is compared after a failed state is certain, so a request that parsed by
    // mistake stops the test here.
    ASSERT_EQ(p.step.state, State::kFailed);
    EXPECT_EQ(p.step.rejection, c.expected);
  }
}

}  // namespace
}  // namespace varnel::http
