#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/api/files/file_server.hpp"
#include "pkg/api/handler.hpp"
#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"

namespace varnel::api {

// Routes every request: the eight API paths to the Handler, /ws to the
// WebSocket placeholder, everything else to the static file server. Built
// once at start-up; serve() only reads it.
class Router {
 public:
  Router(Handler handler, FileServer files);

  void serve(const http::Request& r, http::Response& w) const;

 private:
  using Endpoint = void (Handler::*)(const http::Request&, http::Response&) const;
  struct Route {
    std::string_view pattern;
    Endpoint endpoint;  // nullptr for /ws
  };

  // The route whose pattern equals the canonical path, segment by segment
  // after percent-decoding. nullptr when none does: the path then belongs to
  // the catch-all "/", the static file server, which has no entry here.
  [[nodiscard]] const Route* match(std::string_view canonicalPath) const;

  Handler handler_;
  FileServer files_;
  std::array<Route, 9> routes_;
};

// The service's router: devices from /dev, files from webRoot, node facts
// from nodeFacts, the port the service listens on, which its own page's
// origin names, and the events of live (none: /api/events answers 503).
[[nodiscard]] Router NewRouter(usb::NodeFactsService& nodeFacts, std::uint16_t servicePort,
                               std::shared_ptr<LiveState> live = nullptr,
                               std::string webRoot = "web");

// The reply of the WebSocket placeholder.
void serveWebSocketPlaceholder(const http::Request& r, http::Response& w);

}  // namespace varnel::api
