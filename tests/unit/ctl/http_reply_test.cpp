/*
 * Feeds parseHttpReply whole replies held in strings and compares what comes back, so no socket
 * takes part. Each test walks a table: one pairs a raw reply with its status and body, the other
 * two pair input with the exact error message. The last test varies the size line of a single
 * chunk and keeps the rest of the reply fixed.
 */
#include "ctl/http_reply.hpp"

#include <gtest/gtest.h>

#include <string>

namespace varnel::ctl {
namespace {

TEST(ParseHttpReply, ReadsTheBodyByLengthChunksOrClose) {
  // Bytes past the stated length are left out: length 3 takes "abc" of "abcdef". The chunk
  // extension ";x=y" is skipped, and the two chunks join to "hello!". With neither a length nor
  // chunks, the body is whatever follows the head, possibly nothing.
  const struct {
    std::string raw;
    int status;
    std::string body;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"HTTP/1.1 200 OK\r\ncontent-length:  3 \r\n\r\nabcdef", 200, "abc"},
      {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n", 403, ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
       200, "hello!"},
      {"HTTP/1.0 200 OK\r\nServer: x\r\n\r\nuntil close", 200, "until close"},
      {"HTTP/1.1 404 \r\n\r\n", 404, ""},
  };
  for (const auto& c : cases) {
    const Result<HttpReply> reply = parseHttpReply(c.raw);
    ASSERT_TRUE(reply.ok()) << c.raw << ": " << reply.error().message();
    EXPECT_EQ(reply.value().status, c.status);
    EXPECT_EQ(reply.value().body, c.body);
  }
}

TEST(ParseHttpReply, RefusesWhatIsCutShortOrNoHttp) {
  // The second reply has its Content-Length line but no blank line, so its head counts as
  // unfinished. The last length is 2^64, one more than a 64-bit unsigned integer holds, and must
  // be refused rather than wrap to 0.
  const std::pair<std::string, std::string> cases[] = {
      {"", "reply head cut short"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n", "reply head cut short"},
      {"SSH-2.0-OpenSSH\r\n\r\n", "not an HTTP/1.x reply"},
      {"HTTP/1.1 2x0 OK\r\n\r\n", "bad status code"},
      {"HTTP/1.1 -20 OK\r\n\r\n", "bad status code"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", "reply body cut short"},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", "bad Content-Length"},
      {"HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", "bad header field"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\n\r\n", "unknown transfer coding"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", "chunked body cut short"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\nx\r\n", "bad chunk size"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 18446744073709551616\r\n\r\n", "bad Content-Length"},
  };
  for (const auto& [raw, message] : cases) {
    const Result<HttpReply> reply = parseHttpReply(raw);
    ASSERT_FALSE(reply.ok()) << raw;
    EXPECT_EQ(reply.error().message(), message) << raw;
  }
}

// Sizes a peer may claim that no body can hold: a sum with them wraps around
// size_t, and nothing may index by them.
TEST(ParseHttpReply, ChunkSizesPastTheBodyAreCutShortOrBad) {
  const std::pair<std::string, std::string> cases[] = {
      {"ffffffffffffffff", "chunked body cut short"},  // 2^64-1: size + 2 is 1
      {"fffffffffffffffe", "chunked body cut short"},  // 2^64-2: size + 2 is 0
      {"fffffffffffffffd", "chunked body cut short"},
      {"7fffffffffffffff", "chunked body cut short"},
      {"10000000000000000", "bad chunk size"},  // 2^64
      {"FFFFFFFFFFFFFFFFFFFFFFFF", "bad chunk size"},
      {"6", "chunked body cut short"},  // one byte more than there is: no CRLF there
      {"4", "chunked body cut short"},  // one byte less
  };
  for (const auto& [size, message] : cases) {
    // The chunk really holds five bytes. Size 6 takes "hello\r" and finds "\n0" where CRLF must
    // be; size 4 takes "hell" and finds "o\r".
    const std::string raw =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + size + "\r\nhello\r\n0\r\n\r\n";
    const Result<HttpReply> reply = parseHttpReply(raw);
    ASSERT_FALSE(reply.ok()) << raw;
    EXPECT_EQ(reply.error().message(), message) << raw;
  }
}

}  // namespace
}  // namespace varnel::ctl
