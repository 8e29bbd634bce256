/*
 * Sends hand-made requests through a Router and checks which part answers: an API route, the
 * WebSocket placeholder, the redirect to a canonical path or the file server. The fixture gives
 * the router a web root that does not exist, so whatever reaches the file server shows up as a
 * 404. serve() builds one request and returns the filled response, whose body bodyOf() reads back
 * as a client would get it.
 */
#include "pkg/api/router.hpp"

#include <gtest/gtest.h>

#include <string>

#include "pkg/api/url_escape.hpp"
#include "tests/unit/api/response_body.hpp"

namespace varnel::api {
namespace {

class RouterTest : public ::testing::Test {
 protected:
  RouterTest()
      : router_(NewHandler("/nonexistent-device-dir"),
                FileServer("/nonexistent-web-root", MediaTypes::builtIn())) {}

  // version is the HTTP version as two digits, 11 for 1.1 and 10 for 1.0; only the asterisk test
  // departs from the default.
  http::Response serve(const std::string& method, const std::string& target,
                       unsigned version = 11) const {
    http::Request r;
    r.method = method;
    r.target = target;
    r.version = version;
    http::Response w;
    router_.serve(r, w);
    return w;
  }

  Router router_;
};

TEST_F(RouterTest, ApiRoutesMatchExactDecodedSegments) {
  struct Case {
    std::string target;
    std::string bodyPrefix;  // empty: goes to the file server (404 here)
  };
  // The path is split at its slashes before each segment is decoded, so %68ealth matches health
  // but api%2Fhealth stays one segment. Case and a trailing slash count. The two scan routes are
  // checked only up to the success field, as their device directory is missing.
  const Case cases[] = {
      {"/api/health", "{\"success\":true,\"data\":{\"status\":\"ok\""},
      {"/api/health?verbose=1", "{\"success\":true,\"data\":{\"status\":\"ok\""},
      {"/api/%68ealth", "{\"success\":true,\"data\":{\"status\":\"ok\""},
      {"/%61pi/health", "{\"success\":true,\"data\":{\"status\":\"ok\""},
      {"/api/detect", "{\"success\":false,\"error\":\"探测功能开发中\""},
      {"/api/cache/clear", "{\"success\":true,\"data\":{\"message\":\"缓存已清除\"}"},
      {"/api/history", "{\"success\":true,\"data\":{\"history\":[],\"total\":0}"},
      {"/api/scan", "{\"success\":"},
      {"/api/quick-detect", "{\"success\":"},
      {"/ws", "WebSocket coming soon"},
      {"/api/health/", ""},
      {"/API/HEALTH", ""},
      {"/ws/", ""},
      {"/api%2Fhealth", ""},  // an encoded slash stays inside its segment
      {"/api/health%", ""},   // malformed escape: compared as it is
      {"/api", ""},
      {"/api/health/x", ""},
      {"/", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // Routes do not look at the method, so each target must get the same answer for all four.
    for (const char* method : {"GET", "POST", "DELETE", "OPTIONS"}) {
      auto w = serve(method, c.target);
      if (c.bodyPrefix.empty()) {
        EXPECT_EQ(w.status, 404);
        EXPECT_EQ(bodyOf(w), "404 page not found\n");
      } else {
        EXPECT_EQ(w.status, 200);
        // rfind from position 0 finds the prefix only at the very start of the body.
        EXPECT_EQ(bodyOf(w).rfind(c.bodyPrefix, 0), 0u) << bodyOf(w);
      }
    }
  }
}

TEST_F(RouterTest, WebSocketPlaceholderLeavesTheTypeToSniffing) {
  auto w = serve("GET", "/ws");
  EXPECT_EQ(bodyOf(w), "WebSocket coming soon");
  EXPECT_TRUE(w.headers.empty());
}

TEST_F(RouterTest, RedirectsToTheCanonicalPath) {
  struct Case {
    std::string method;
    std::string target;
    std::string location;
  };
  // The redirect depends on the path's form alone, not on whether anything is there:
  // static/app.js/ gets one though the web root is missing. A query is carried over, a bare
  // question mark is dropped, and a trailing slash stays.
  const Case cases[] = {
      {"GET", "/api//health", "/api/health"},
      {"GET", "/api/x/../health", "/api/health"},
      {"GET", "/api//health?a=1", "/api/health?a=1"},
      {"GET", "/api//health?", "/api/health"},
      {"GET", "/./", "/"},
      {"GET", "/a/b/../../..", "/"},
      {"GET", "//static//app.js/", "/static/app.js/"},
      // A backslash after the slash would read as "//" to a browser.
      {"GET", "//\\evil.example", "/%5Cevil.example"},
      {"GET", "/a//<b>", "/a/%3Cb%3E"},
      {"HEAD", "/api//health", "/api/health"},
      {"POST", "/api//health", "/api/health"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    auto w = serve(c.method, c.target);
    // A client repeats a 307 with the same method, so a redirected POST stays a POST.
    EXPECT_EQ(w.status, 307);
    EXPECT_EQ(w.headers.get("Location"), c.location);
    // GET gets the type and a short page, HEAD the type without the page, and other methods
    // neither.
    if (c.method == "GET") {
      EXPECT_EQ(w.headers.get("Content-Type"), "text/html; charset=utf-8");
      // The link is escaped for HTML on top of the Location escaping, so the two texts can differ.
      EXPECT_EQ(bodyOf(w),
                "<a href=\"" + htmlEscape(c.location) + "\">Temporary Redirect</a>.\n\n");
    } else if (c.method == "HEAD") {
      EXPECT_EQ(w.headers.get("Content-Type"), "text/html; charset=utf-8");
      EXPECT_EQ(bodyOf(w), "");
    } else {
      EXPECT_FALSE(w.headers.has("Content-Type"));
      EXPECT_EQ(bodyOf(w), "");
    }
  }
}

TEST_F(RouterTest, AsteriskTarget) {
  auto options = serve("OPTIONS", "*");
  EXPECT_EQ(options.status, 200);
  EXPECT_EQ(bodyOf(options), "");
  EXPECT_FALSE(options.headers.has("Connection"));

  // Other methods have no use for the asterisk: the reply is a 400, and over HTTP/1.1 it also
  // closes the connection.
  auto get11 = serve("GET", "*");
  EXPECT_EQ(get11.status, 400);
  EXPECT_EQ(get11.headers.get("Connection"), "close");

  // An HTTP/1.0 client keeps its connection if it asked to.
  auto get10 = serve("GET", "*", 10);
  EXPECT_EQ(get10.status, 400);
  EXPECT_FALSE(get10.headers.has("Connection"));
}

}  // namespace
}  // namespace varnel::api
