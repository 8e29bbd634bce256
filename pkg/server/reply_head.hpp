#pragma once

#include <string>
#include <string_view>

#include "pkg/server/response.hpp"

namespace varnel::server {

// What the server knows about the request a reply answers.
struct ReplyContext {
  bool headRequest = false;
  unsigned version = 11;  // 10 or 11
  // Whether the request lets the connection persist: HTTP/1.1 unless it sent
  // "Connection: close", HTTP/1.0 only with "Connection: keep-alive".
  bool keepAlive = true;
  // The server closes after this reply whatever the handler wants, e.g.
  // because too much of the request body is left to discard.
  bool mustClose = false;
};

struct ReplyHead {
  std::string text;  // status line and header fields, up to the empty line
  bool sendBody = false;
  bool close = false;  // close the connection once the reply is out
};

// Completes a handler's reply and writes its head:
// - Content-Type by sniffing the first 512 body bytes when the handler set
//   none and there is a body;
// - Content-Length: the body size unless the handler set one; never for
//   1xx, 204 and 304 (RFC 9110 sections 8.6 and 15.4.5), whose body is
//   dropped; for HEAD only when there is a body to measure;
// - Date (the given IMF-fixdate) unless the handler set one;
// - "Connection: close" when the connection ends after the reply, and
//   "Connection: keep-alive" when an HTTP/1.0 connection persists.
// The status line always says HTTP/1.1. Header values lose CR and LF and
// fields whose names are not tokens are left out, so a handler cannot split
// the reply. A declared length that differs from the body sent closes the
// connection afterwards, since the client can no longer find the next reply.
[[nodiscard]] ReplyHead finalizeReply(const ReplyContext& context, Response& response,
                                      std::string_view date);

// Up to limit bytes from the start of the body, file segments read with
// pread; fewer when a file turns out shorter.
[[nodiscard]] std::string bodyPrefix(const Response& response, std::size_t limit);

}  // namespace varnel::server
