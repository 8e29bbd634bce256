/*
 * Brings each request to one of the API endpoints, the WebSocket placeholder or the static files.
 * A path not in canonical form is answered with a redirect before any route is looked up, so
 * matching can go segment by segment without handling doubled slashes or dot segments. Routes hold
 * pointers to Handler members, which serve applies to the router's own handler.
 */
#include "pkg/api/router.hpp"

#include "pkg/api/path_clean.hpp"
#include "pkg/api/url_escape.hpp"

namespace varnel::api {

namespace {

// Whether path, split at "/" with each segment percent-decoded (a segment
// with malformed escapes compared as it is), equals the plain pattern.
bool segmentsEqual(std::string_view path, std::string_view pattern) {
  // Each round compares one segment with its leading slash. For "/api/sc%61n" against "/api/scan",
  // "/api" matches as it is, then "sc%61n" decodes to "scan". Splitting comes before decoding, so
  // "/api%2Fscan" stays a single segment and does not match.
  while (true) {
    // The search starts at 1 to skip the slash that opens the segment.
    const auto pathEnd = path.find('/', 1);
    const auto patternEnd = pattern.find('/', 1);
    std::string_view pathSegment = path.substr(0, pathEnd);
    std::string_view patternSegment = pattern.substr(0, patternEnd);
    // Both segments begin with their "/", which takes no part in decoding.
    if (pathSegment.empty() || patternSegment.empty()) return pathSegment == patternSegment;
    if (pathSegment.find('%') == std::string_view::npos) {
      if (pathSegment != patternSegment) return false;
    } else if (patternSegment.front() != '/' ||
               percentDecode(pathSegment.substr(1)) != patternSegment.substr(1)) {
      return false;
    }
    // One side has segments left and the other has not: "/ws/" does not match "/ws".
    if ((pathEnd == std::string_view::npos) != (patternEnd == std::string_view::npos)) return false;
    if (pathEnd == std::string_view::npos) return true;
    path.remove_prefix(pathEnd);
    pattern.remove_prefix(patternEnd);
  }
}

void redirectToCanonical(const http::Request& r, http::Response& w, const std::string& canonical) {
  std::string location = escapeForLocation(canonical);
  appendQuery(location, r.query());
  w.headers.set("Location", location);
  if (r.method == "GET" || r.method == "HEAD") {
    w.headers.set("Content-Type", "text/html; charset=utf-8");
  }
  // 307 makes the client repeat the request with the same method and body, so a redirected POST
  // stays a POST.
  w.status = 307;
  if (r.method == "GET") {
    // The location derives from the request's own path and query, so it is escaped for the
    // attribute it is placed in.
    w.write("<a href=\"" + htmlEscape(location) + "\">Temporary Redirect</a>.\n\n");
  }
}

}  // namespace

Router::Router(Handler handler, FileServer files)
    : handler_(std::move(handler)),
      files_(std::move(files)),
      routes_{{
          {"/api/health", &Handler::HandleHealth},
          {"/api/scan", &Handler::HandleScan},
          {"/api/detect", &Handler::HandleDetect},
          {"/api/quick-detect", &Handler::HandleQuickDetect},
          {"/api/cache/clear", &Handler::HandleCacheClear},
          {"/api/history", &Handler::HandleHistory},
          {"/api/nodes", &Handler::HandleNodes},
          {"/api/events", &Handler::HandleEvents},
          {"/ws", nullptr},
      }} {}

// The result points into routes_ and is valid as long as the router is.
const Router::Route* Router::match(std::string_view canonicalPath) const {
  for (const auto& route : routes_) {
    if (segmentsEqual(canonicalPath, route.pattern)) return &route;
  }
  return nullptr;
}

void Router::serve(const http::Request& r, http::Response& w) const {
  if (r.target == "*") {
    // "OPTIONS *" asks about the server as a whole (RFC 9110 section 9.3.7);
    // no other method may use the asterisk form.
    if (r.method != "OPTIONS") {
      w.status = 400;
      if (r.version >= 11) w.headers.set("Connection", "close");
    }
    return;
  }
  std::string_view path = r.path();
  // A CONNECT target names a host and port, not a path to tidy up, so it is never redirected.
  if (r.method != "CONNECT") {
    // "/api//scan" redirects to "/api/scan". A trailing slash is canonical, so "/api/scan/" is not
    // redirected; it matches no route and goes to the file server.
    std::string canonical = canonicalRequestPath(path);
    if (canonical != path) {
      redirectToCanonical(r, w, canonical);
      return;
    }
  }
  const Route* route = match(path);
  if (route == nullptr) {
    files_.serve(r, w);
  } else if (route->endpoint == nullptr) {
    serveWebSocketPlaceholder(r, w);
  } else {
    (handler_.*(route->endpoint))(r, w);
  }
}

void serveWebSocketPlaceholder(const http::Request&, http::Response& w) {
  w.write("WebSocket coming soon");
}

Router NewRouter(usb::NodeFactsService& nodeFacts, std::uint16_t servicePort,
                 std::shared_ptr<LiveState> live, std::string webRoot) {
  Handler handler = NewHandler(usb::kDeviceDirectory, &nodeFacts, servicePort);
  // Has to be set before the handler is moved into the router, which offers no way to change it
  // afterwards.
  handler.live = std::move(live);
  return Router(std::move(handler), FileServer(std::move(webRoot), MediaTypes::loadSystem()));
}

}  // namespace varnel::api
