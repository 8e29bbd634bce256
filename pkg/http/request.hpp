#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/http/peer.hpp"
#include "pkg/http/request_headers.hpp"

namespace varnel::http {

// A request as handlers see it: the request line and header fields. Handlers
// never read a body; the server discards it after the reply.
struct Request {
  std::string method;  // as sent: "GET", "HEAD", ...
  // The request-target as sent, e.g. "/api/scan?x=1" or "*"; of an absolute-form
  // target only the path and query, as received ("http://h?x" gives "?x").
  std::string target;
  // The authority of an absolute-form target ("localhost:19527" of
  // "http://localhost:19527/x"), which names the host instead of the Host
  // field (RFC 9112 section 3.2.2); nullopt for any other form.
  std::optional<std::string> targetAuthority;
  unsigned version = 11;  // 10 for HTTP/1.0, 11 for HTTP/1.1
  RequestHeaders headers;
  // Who sent it: the connection's own, which outlives the request; nullptr
  // for a request of no connection, which counts as from elsewhere.
  const Peer* peer = nullptr;

  // The target up to the first "?" (all of it when there is none).
  [[nodiscard]] std::string_view path() const {
    std::string_view t = target;
    return t.substr(0, t.find('?'));
  }
  // What follows the first "?", without it; empty when there is none.
  [[nodiscard]] std::string_view query() const {
    std::string_view t = target;
    auto mark = t.find('?');
    return mark == std::string_view::npos ? std::string_view() : t.substr(mark + 1);
  }
  [[nodiscard]] bool isHead() const { return method == "HEAD"; }
  [[nodiscard]] bool fromLoopback() const { return peer != nullptr && peer->loopback; }
  // Bytes the request keeps in memory beyond its own size: what a client
  // makes the server hold for as long as the request is kept.
  [[nodiscard]] std::size_t heldBytes() const {
    return method.capacity() + target.capacity() +
           (targetAuthority ? targetAuthority->capacity() : 0) + headers.storedBytes();
  }
};

}  // namespace varnel::http
