/*
 * Decides from a parsed request head whether the server must refuse it, and writes the refusals as
 * complete replies. A check yields a Rejection, which textOf turns into status and wording for
 * rejectionReply. The Expect field is judged separately, as its outcome is not a Rejection.
 */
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
  const RequestHeaders& headers = request.headers;
  if (headers.has("Transfer-Encoding") && (headers.has("Content-Length") || request.version < 11)) {
    return Rejection::kBadRequest;
  }
  if (const std::size_t codings = headers.count("Transfer-Encoding"); codings != 0) {
    // Two fields are refused even if both say "chunked", and so is a list such as "gzip, chunked",
    // because the whole value is compared.
    if (codings != 1 ||
        !equalsIgnoreCase(trimWhitespace(*headers.get("Transfer-Encoding")), "chunked")) {
      return Rejection::kUnsupportedTransferEncoding;
    }
  }
  const std::size_t hosts = headers.count("Host");
  // An HTTP/1.0 request may leave Host out, but repeated or malformed ones are refused in either
  // version.
  if (hosts == 0 && request.version >= 11) return Rejection::kMissingHost;
  if (hosts > 1) return Rejection::kMalformedHost;
  if (hosts == 1 && !isValidHostValue(*headers.get("Host"))) return Rejection::kMalformedHost;
  return std::nullopt;
}

Expectation expectationOf(const Request& request) {
  const auto expect = request.headers.get("Expect");
  if (!expect || expect->empty()) return Expectation::kNone;
  // The value is compared whole, so a list that merely contains 100-continue counts as unknown.
  return equalsIgnoreCase(*expect, "100-continue") ? Expectation::kContinue : Expectation::kUnknown;
}

}  // namespace varnel::http
