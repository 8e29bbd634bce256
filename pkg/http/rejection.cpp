#include "pkg/http/rejection.hpp"

#include <array>

#include "pkg/base/text.hpp"

namespace varnel::http {

namespace {

struct RejectionText {
  std::string_view code;
  std::string_view reason;
  std::string_view body;  // empty: "<code> <reason>"
};

RejectionText textOf(Rejection rejection) {
  switch (rejection) {
    case Rejection::kHeaderTooLarge:
      return {"431", "Request Header Fields Too Large", {}};
    case Rejection::kUnsupportedTransferEncoding:
      return {"501", "Not Implemented", "Unsupported transfer encoding"};
    case Rejection::kMissingHost:
      return {"400", "Bad Request: missing required Host header", {}};
    case Rejection::kMalformedHost:
      return {"400", "Bad Request: malformed Host header", {}};
    case Rejection::kInvalidHeaderName:
      return {"400", "Bad Request: invalid header name", {}};
    case Rejection::kInvalidHeaderValue:
      return {"400", "Bad Request: invalid header value", {}};
    case Rejection::kBadRequest:
      break;
  }
  // Reached by kBadRequest; without a default label, compilers can warn when a new enumerator has
  // no case.
  return {"400", "Bad Request", {}};
}

constexpr std::array<bool, 256> kHostBytes = alphanumericsAnd("!$%&'()*+,-.:;=[]_~");

}  // namespace

std::string rejectionReply(Rejection rejection) {
  const RejectionText text = textOf(rejection);
  std::string reply;
  reply.reserve(160);
  reply.append("HTTP/1.1 ").append(text.code).append(" ").append(text.reason);
  // No length is sent, so the end of the connection marks the end of the body.
  reply.append("\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n");
  if (text.body.empty()) {
    reply.append(text.code).append(" ").append(text.reason);
  } else {
    reply.append(text.body);
  }
  return reply;
}

bool isValidHostValue(std::string_view host) {
  // The unsigned type matters: bytes from 0x80 up index the table's upper half rather than
  // becoming negative where char is signed.
  for (unsigned char c : host) {
    if (!kHostBytes[c]) return false;
  }
  return true;
}

std::optional<Rejection> checkRequestHead(const Request& request) {
  // One pass over the fields: a browser sends a dozen, and each lookup would
  // walk them all.
  std::size_t codings = 0;
  std::size_t hosts = 0;
  bool declaresLength = false;
  std::string_view coding;
  std::string_view host;
  request.headers.forEach([&](std::string_view name, std::string_view value) {
    if (equalsIgnoreCase(name, "Transfer-Encoding")) {
      if (codings++ == 0) coding = value;
    } else if (equalsIgnoreCase(name, "Content-Length")) {
      declaresLength = true;
    } else if (equalsIgnoreCase(name, "Host")) {
      if (hosts++ == 0) host = value;
    }
  });
  if (codings != 0 && (declaresLength || request.version < 11)) return Rejection::kBadRequest;
  if (codings != 0 && (codings != 1 || !equalsIgnoreCase(trimWhitespace(coding), "chunked"))) {
    return Rejection::kUnsupportedTransferEncoding;
  }
  if (hosts == 0 && request.version >= 11) return Rejection::kMissingHost;
  if (hosts > 1) return Rejection::kMalformedHost;
  if (hosts == 1 && !isValidHostValue(host)) return Rejection::kMalformedHost;
  return std::nullopt;
}

Expectation expectationOf(const Request& request) {
  const auto expect = request.headers.get("Expect");
  if (!expect || expect->empty()) return Expectation::kNone;
  // The value is compared whole, so a list that merely contains 100-continue counts as unknown.
  return equalsIgnoreCase(*expect, "100-continue") ? Expectation::kContinue : Expectation::kUnknown;
}

}  // namespace varnel::http
