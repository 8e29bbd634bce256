#pragma once

#include <array>
#include <string_view>

#include "pkg/api/files/file_server.hpp"
#include "pkg/api/handler.hpp"
#include "pkg/server/request.hpp"
#include "pkg/server/response.hpp"

namespace varnel::api {

// Routes every request: the seven API paths to the Handler, /ws to the
// WebSocket placeholder, everything else to the static file server. Built
// once at start-up; serve() only reads it.
class Router {
 public:
  Router(Handler handler, FileServer files);

  void serve(const server::Request& r, server::Response& w) const;

 private:
  using Endpoint = void (Handler::*)(const server::Request&, server::Response&) const;
  struct Route {
    std::string_view pattern;
    Endpoint endpoint;  // nullptr for /ws
  };

  // The route whose pattern equals the canonical path, segment by segment
  // after percent-decoding; nullptr when only "/" matches.
  [[nodiscard]] const Route* match(std::string_view canonicalPath) const;

  Handler handler_;
  FileServer files_;
  std::array<Route, 8> routes_;
};

// The service's router: devices from /dev, files from ./web.
[[nodiscard]] Router NewRouter();

// The reply of the WebSocket placeholder.
void serveWebSocketPlaceholder(const server::Request& r, server::Response& w);

}  // namespace varnel::api
