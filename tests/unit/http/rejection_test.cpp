/*
 * Checks how a request is turned away before it is handled. checkRequestHead looks at a parsed
 * head and names a Rejection or none, and rejectionReply turns a Rejection into the complete bytes
 * to send. isValidHostValue and expectationOf are tested apart from these, on a Host value and on
 * the Expect field. The expected replies are spelled out in full, so a change of one byte shows.
 */
#include "pkg/http/rejection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace varnel::http {
namespace {

TEST(RejectionReply, IsTheWholeReplyByteForByte) {
  // The same fields follow each status line. There is no Content-Length, so the client finds the
  // end of the body by the connection closing, which the Connection field announces.
  const std::string head = "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n";
  struct Case {
    Rejection rejection;
    std::string expected;
  };
  // The body mostly repeats the status line's code and reason, but the 501 reply has its own text.
  const Case cases[] = {
      {Rejection::kHeaderTooLarge, "HTTP/1.1 431 Request Header Fields Too Large\r\n" + head +
                                       "431 Request Header Fields Too Large"},
      {Rejection::kUnsupportedTransferEncoding,
       "HTTP/1.1 501 Not Implemented\r\n" + head + "Unsupported transfer encoding"},
      {Rejection::kMissingHost, "HTTP/1.1 400 Bad Request: missing required Host header\r\n" +
                                    head + "400 Bad Request: missing required Host header"},
      {Rejection::kMalformedHost, "HTTP/1.1 400 Bad Request: malformed Host header\r\n" + head +
                                      "400 Bad Request: malformed Host header"},
      {Rejection::kInvalidHeaderName, "HTTP/1.1 400 Bad Request: invalid header name\r\n" + head +
                                          "400 Bad Request: invalid header name"},
      {Rejection::kInvalidHeaderValue, "HTTP/1.1 400 Bad Request: invalid header value\r\n" + head +
                                           "400 Bad Request: invalid header value"},
      {Rejection::kBadRequest, "HTTP/1.1 400 Bad Request\r\n" + head + "400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(rejectionReply(c.rejection), c.expected);
  }
}

TEST(HostValue, AcceptsHostPortAndIpLiteralsOnly) {
  // An empty value passes, and so does "%25" inside an IP literal. Spaces, tabs, "/", "?", "@" and
  // bytes above 0x7f do not. The last case gives its length of 3 explicitly, because a string
  // built from the bare literal would stop at the NUL and test just "a", which is valid.
  const std::pair<std::string, bool> cases[] = {
      {"localhost:19527", true},
      {"127.0.0.1", true},
      {"[::1]:19527", true},
      {"[fe80::1%25en0]", true},
      {"xn--bcher-kva.example", true},
      {"a_b~c!$&'()*+,;=", true},
      {"", true},
      {"a b", false},
      {"a/b", false},
      {"a\tb", false},
      {"user@host", false},
      {"host?q", false},
      {"h\xc3\xa9st", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& [host, valid] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(isValidHostValue(host), valid);
  }
}

// Builds a GET request for "/" by hand, without the parser, so that a head can hold whatever
// combination of fields a case needs.
Request requestWith(unsigned version, std::vector<std::pair<std::string, std::string>> fields) {
  Request request;
  // Built, not assigned from literals: GCC 12 at -O3 misreads that copy as overlapping.
  request.method = std::string("GET");
  request.target = std::string("/");
  request.version = version;
  // The fields are added rather than set, so that "Host" and "host" both stay and the two Hosts
  // case really has two.
  for (const auto& [name, value] : fields) request.headers.add(name, value);
  return request;
}

TEST(CheckRequestHead, FramingThenCodingThenHost) {
  using Fields = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* name;
    unsigned version;
    Fields fields;
    std::optional<Rejection> expected;
  };
  // Several cases have two faults and show which one is reported. gzip together with a
  // Content-Length gives kBadRequest, so framing is judged before the coding; identity without any
  // Host gives kUnsupportedTransferEncoding, so the coding is judged before Host. HTTP/1.0 may
  // leave Host out, but one that is present must still be well formed.
  const Case cases[] = {
      {"plain", 11, {{"Host", "a"}}, std::nullopt},
      {"HTTP/1.0 needs no Host", 10, {}, std::nullopt},
      {"HTTP/1.0 with a bad Host", 10, {{"Host", "a b"}}, Rejection::kMalformedHost},
      {"empty Host", 11, {{"Host", ""}}, std::nullopt},
      {"no Host", 11, {}, Rejection::kMissingHost},
      {"two Hosts", 11, {{"Host", "a"}, {"host", "a"}}, Rejection::kMalformedHost},
      {"chunked", 11, {{"Host", "a"}, {"Transfer-Encoding", "Chunked"}}, std::nullopt},
      {"gzip",
       11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip"}},
       Rejection::kUnsupportedTransferEncoding},
      {"gzip, chunked",
       11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip, chunked"}},
       Rejection::kUnsupportedTransferEncoding},
      {"coding before Host",
       11,
       {{"Transfer-Encoding", "identity"}},
       Rejection::kUnsupportedTransferEncoding},
      // Either order: the body's end cannot be known (RFC 9112 section 6.3).
      {"length and coding",
       11,
       {{"Host", "a"}, {"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
       Rejection::kBadRequest},
      {"coding and length",
       11,
       {{"Host", "a"}, {"Transfer-Encoding", "gzip"}, {"Content-Length", "3"}},
       Rejection::kBadRequest},
      // HTTP/1.0 has no transfer codings (RFC 9112 section 6.1).
      {"HTTP/1.0 chunked", 10, {{"Transfer-Encoding", "chunked"}}, Rejection::kBadRequest},
      {"HTTP/1.0 gzip", 10, {{"Transfer-Encoding", "gzip"}}, Rejection::kBadRequest},
      {"Expect is not checked here", 11, {{"Host", "a"}, {"Expect", "x"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(checkRequestHead(requestWith(c.version, c.fields)), c.expected);
  }
}

TEST(ExpectationOf, KnowsOnlyHundredContinue) {
  // An empty Expect counts as none. The value is compared without regard to case but as a whole,
  // so "100-continue-please" is unknown although it starts with the known word.
  const std::pair<std::vector<std::pair<std::string, std::string>>, Expectation> cases[] = {
      {{}, Expectation::kNone},
      {{{"Expect", ""}}, Expectation::kNone},
      {{{"Expect", "100-CONTINUE"}}, Expectation::kContinue},
      {{{"Expect", "200-ok"}}, Expectation::kUnknown},
      {{{"Expect", "100-continue-please"}}, Expectation::kUnknown},
  };
  for (const auto& [fields, expected] : cases) {
    EXPECT_EQ(expectationOf(requestWith(11, fields)), expected);
  }
}

}  // namespace
}  // namespace varnel::http
