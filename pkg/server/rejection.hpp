#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/server/request.hpp"

namespace varnel::server {

// Requests the server answers itself, before any handler sees them.
enum class Rejection {
  kHeaderTooLarge,               // 431
  kUnsupportedTransferEncoding,  // 501
  kMissingHost,                  // 400
  kMalformedHost,                // 400
  kInvalidHeaderName,            // 400
  kInvalidHeaderValue,           // 400
  kBadRequest,                   // 400, anything else that cannot be read
  kExpectationFailed,            // 417
};

// The complete reply for a rejection other than kExpectationFailed: status
// line, "Content-Type: text/plain; charset=utf-8", "Connection: close", an
// empty line and a short text body. The connection closes after it.
// kExpectationFailed is an ordinary reply without a body (status
// kExpectationFailedStatus, closing) and gives an empty string here.
[[nodiscard]] std::string rejectionReply(Rejection rejection);

inline constexpr int kExpectationFailedStatus = 417;

// Whether a Host field value is acceptable: the characters of a
// host[:port] (RFC 3986 reg-name, IP-literal, IPv4) and '%' for IPv6 zones.
// The empty value is allowed (RFC 9112 section 3.2: empty when the target
// has no authority).
[[nodiscard]] bool isValidHostValue(std::string_view host);

// Checks a request whose header parsed, in this order: its transfer coding
// (only a single "chunked" is supported), its Host field (required once in
// HTTP/1.1, valid wherever present), and its Expect field (only
// "100-continue", compared without case, is known; an empty one is ignored).
[[nodiscard]] std::optional<Rejection> checkRequestHead(const Request& request);

}  // namespace varnel::server
