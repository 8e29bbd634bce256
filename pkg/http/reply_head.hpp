#pragma once

#include <string>
#include <string_view>

#include "pkg/http/response.hpp"

namespace varnel::http {

// What the server knows about the request a reply answers.
struct ReplyContext {
  bool headRequest = false;
  unsigned version = 11;  // 10 or 11
  // The request is the last on its connection, whatever the handler says:
  // the client did not ask to keep it (HTTP/1.1 with "Connection: close",
  // HTTP/1.0 without "Connection: keep-alive"), or the rest of the request
  // cannot be skipped to reach the next one.
  bool lastRequest = false;
};

struct ReplyHead {
  std::string text;  // status line and header fields, up to the empty line
  bool sendBody = false;
  // The connection ends once the reply is out: the request was the last, the
  // handler said "Connection: close", or the reply's framing went wrong.
  bool endsConnection = false;
};

// Completes a handler's reply and writes its head:
// - Content-Type by sniffing the first 512 body bytes when the handler set
//   none and there is a body;
// - Content-Length: the body size unless the handler set one; never for
//   1xx, 204 and 304 (RFC 9110 sections 8.6 and 15.4.5), whose body is
//   dropped; for HEAD only when there is a body to measure; never for a
//   live body, which ends with the connection;
// - Date (the given IMF-fixdate) unless the handler set one;
// - "Connection: close" when the connection ends after the reply, and
//   "Connection: keep-alive" when an HTTP/1.0 connection persists.
// The status line always says HTTP/1.1. Header values lose CR and LF and
// fields whose names are not tokens are left out, so a handler cannot split
// the reply. A declared length that differs from the body sent closes the
// connection afterwards, since the client can no longer find the next reply.
[[nodiscard]] ReplyHead finalizeReply(const ReplyContext& context, Response& response,
                                      std::string_view date);

// Up to limit bytes from the start of the body, as far as it is text held in
// memory: what a handler that names no type writes.
[[nodiscard]] std::string bodyPrefix(const Response& response, std::size_t limit);

}  // namespace varnel::http
