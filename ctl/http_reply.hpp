#pragma once

#include <string>
#include <string_view>

#include "pkg/base/result.hpp"

namespace varnel::ctl {

struct HttpReply {
  int status = 0;
  std::string body;
};

// A whole HTTP/1.1 reply as read until the server closed the connection: the
// status line, the fields, and the body by Content-Length, chunked coding
// (RFC 9112 section 7.1) or the end of the connection. Fails on anything
// else, or a reply cut short.
[[nodiscard]] Result<HttpReply> parseHttpReply(std::string_view raw);

}  // namespace varnel::ctl
