#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/http/request.hpp"

namespace varnel::http {

// Requests the server answers itself, before any handler sees them.
enum class Rejection {
  kHeaderTooLarge,               // 431
  kUnsupportedTransferEncoding,  // 501
  kMissingHost,                  // 400
  kMalformedHost,                // 400
  kInvalidHeaderName,            // 400
  kInvalidHeaderValue,           // 400
  kBadRequest,                   // 400, anything else that cannot be read
};

// The complete reply for a rejection: status line, "Content-Type:
// text/plain; charset=utf-8", "Connection: close", an empty line and a short
// text body. The connection closes after it.
[[nodiscard]] std::string rejectionReply(Rejection rejection);

// Whether a Host field value is acceptable: the characters of a
// host[:port] (RFC 3986 reg-name, IP-literal, IPv4) and '%' for IPv6 zones.
// The empty value is allowed (RFC 9112 section 3.2: empty when the target
// has no authority).
[[nodiscard]] bool isValidHostValue(std::string_view host);

// Checks a request whose header parsed, in this order: its framing (a
// Transfer-Encoding beside a Content-Length, or in an HTTP/1.0 request, makes
// the body's end unknowable, RFC 9112 section 6.1 and 6.3), its transfer
// coding (only a single "chunked" is supported), and its Host field (required
// once in HTTP/1.1, valid wherever present).
[[nodiscard]] std::optional<Rejection> checkRequestHead(const Request& request);

// What a request's Expect field asks of the server (RFC 9110 section
// 10.1.1). Only "100-continue", compared without case, is known; an empty
// field is ignored. A request with an unknown expectation is answered 417.
enum class Expectation { kNone, kContinue, kUnknown };
[[nodiscard]] Expectation expectationOf(const Request& request);

inline constexpr int kExpectationFailedStatus = 417;

}  // namespace varnel::http
