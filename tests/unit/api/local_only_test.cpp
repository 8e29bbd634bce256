/*
 * Checks how requests are judged as coming from this machine's own page, working from the smallest
 * piece outwards. The first table tests the host text alone against a port, the second builds
 * whole requests and asks localRefusalOf for the reason, and the third passes requests through
 * admitLocalOnly and reads the response it fills in. The tables share no state: a row gets a fresh
 * request and peer, so rows may be reordered or added freely. The one value common to the three
 * tests is kPort.
 */
#include "pkg/api/local_only.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace varnel::api {
namespace {

// The host rows and the default Host field below spell this number out as text, so changing it
// here alone turns the accepted rows into refusals.
constexpr std::uint16_t kPort = 19527;

TEST(IsLocalHostField, NamesThisMachineWithTheServicePortOrNone) {
  // The port has to match as a whole number: 119527 ends with 19527 and 9527 is its tail, and both
  // are refused. The same holds for names, where "localhost.evil.example" begins with an accepted
  // one. An IPv6 address counts with its brackets only, so "::1" is false while "[::1]" is true.
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"localhost:19527", true},
      {"LocalHost:19527", true},
      {"127.0.0.1", true},
      {"127.0.0.1:19527", true},
      {"[::1]", true},
      {"[::1]:19527", true},
      {"evil.example", false},
      {"evil.example:19527", false},
      {"localhost:8080", false},
      {"localhost:119527", false},
      {"localhost:9527", false},
      {"localhost.", false},
      {"localhost.evil.example", false},
      {"127.0.0.2", false},
      {"127.0.0.1:80", false},
      {"[::1]:80", false},
      {"::1", false},
      {"0.0.0.0:19527", false},
      {"localhost:19527:19527", false},
      {":19527", false},
      {"", false},
  };
  for (const auto& [host, local] : cases) {
    SCOPED_TRACE(host);
    EXPECT_EQ(isLocalHostField(host, kPort), local);
  }
}

TEST(LocalRefusalOf, RefusesBeforeAnyWorkWhatIsNotThisMachinesOwnPage) {
  // The defaults describe a request that is admitted, so a row names only what it changes and its
  // refusal has a single cause. Designated initializers must follow the order of the members, so a
  // new member's place matters.
  struct Case {
    const char* name;
    const char* method = "GET";
    bool loopback = true;
    std::optional<std::string> authority = std::nullopt;  // of an absolute-form target
    std::vector<std::pair<const char*, const char*>> fields = {{"Host", "localhost:19527"}};
    LocalRefusal refusal = LocalRefusal::kNone;
  };
  // Setting fields in a row replaces the default list, Host included. This puts the local Host
  // back in front, as a row without it would be refused for the missing Host and prove nothing
  // about Origin or Sec-Fetch-Site.
  const auto with = [](std::vector<std::pair<const char*, const char*>> more) {
    more.insert(more.begin(), {"Host", "localhost:19527"});
    return more;
  };
  // Two of the OPTIONS rows fix the order of the checks: from nowhere in particular the answer is
  // kMethod, but with a foreign Origin it is kNotLocal, so locality is decided before the method.
  const Case cases[] = {
      {.name = "curl"},
      {.name = "HEAD", .method = "HEAD"},
      {.name = "another peer", .loopback = false, .refusal = LocalRefusal::kNotLocal},
      {.name = "no Host", .fields = {}, .refusal = LocalRefusal::kNotLocal},
      {.name = "a foreign Host",
       .fields = {{"Host", "evil.example"}},
       .refusal = LocalRefusal::kNotLocal},
      // The target's authority wins over Host (RFC 9112 section 3.2.2).
      {.name = "absolute form, foreign authority",
       .authority = "evil.example",
       .refusal = LocalRefusal::kNotLocal},
      {.name = "absolute form, empty authority",
       .authority = "",
       .refusal = LocalRefusal::kNotLocal},
      {.name = "absolute form, userinfo before the host",
       .authority = "localhost@evil.example",
       .refusal = LocalRefusal::kNotLocal},
      {.name = "absolute form, local authority, foreign Host",
       .authority = "127.0.0.1:19527",
       .fields = {{"Host", "evil.example"}}},
      {.name = "the page's own fetch",
       .fields = with({{"Origin", "http://localhost:19527"}, {"Sec-Fetch-Site", "same-origin"}})},
      {.name = "its own origin by address", .fields = with({{"Origin", "http://127.0.0.1:19527"}})},
      {.name = "its own origin over IPv6", .fields = with({{"Origin", "http://[::1]:19527"}})},
      {.name = "typed in the address bar", .fields = with({{"Sec-Fetch-Site", "none"}})},
      {.name = "another loopback port's page",
       .fields = with({{"Origin", "http://localhost:3000"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "origin without the port",
       .fields = with({{"Origin", "http://localhost"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "https origin",
       .fields = with({{"Origin", "https://localhost:19527"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "a saved HTML file",
       .fields = with({{"Origin", "null"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "a second, foreign Origin",
       .fields = with({{"Origin", "http://localhost:19527"}, {"origin", "http://evil.example"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "no-cors from another site",
       .fields = with({{"Sec-Fetch-Site", "cross-site"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "same-site, another port",
       .fields = with({{"sec-fetch-site", "same-site"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "POST", .method = "POST", .refusal = LocalRefusal::kMethod},
      {.name = "OPTIONS", .method = "OPTIONS", .refusal = LocalRefusal::kMethod},
      {.name = "a preflight from elsewhere",
       .method = "OPTIONS",
       .fields = with({{"Origin", "http://evil.example"}}),
       .refusal = LocalRefusal::kNotLocal},
      {.name = "lower-case get", .method = "get", .refusal = LocalRefusal::kMethod},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r;
    r.method = c.method;
    r.target = "/api/nodes";
    r.targetAuthority = c.authority;
    // The request holds only a pointer to the peer, which therefore has to stay alive until
    // localRefusalOf returns.
    const http::Peer peer{"peer:1", c.loopback};
    r.peer = &peer;
    // Fields go in one by one in row order. The row with "Origin" and then "origin" has its
    // foreign value second, so a check that looked at the first field alone would fail there.
    for (const auto& [name, value] : c.fields) r.headers.add(name, value);
    EXPECT_EQ(localRefusalOf(r, kPort), c.refusal);
  }
}

TEST(AdmitLocalOnly, WritesTheRefusalInTheEnvelope) {
  // A null error marks the admitted row and doubles as the expected return value; a null allow
  // means the header must be absent.
  struct Case {
    const char* method;
    bool loopback;
    int status;
    const char* allow;
    const char* error;
  };
  const Case cases[] = {
      {"GET", true, 200, nullptr, nullptr},
      {"GET", false, 403, nullptr, "仅限本机访问"},
      {"DELETE", true, 405, "GET, HEAD", "不支持的请求方法"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method);
    http::Request r;
    r.method = c.method;
    const http::Peer peer{"peer:1", c.loopback};
    r.peer = &peer;
    r.headers.add("Host", "localhost");
    http::Response w;
    EXPECT_EQ(admitLocalOnly(r, w, kPort), c.error == nullptr);
    EXPECT_EQ(w.status, c.status);
    EXPECT_EQ(w.headers.get("Allow"),
              c.allow ? std::optional<std::string_view>(c.allow) : std::nullopt);
    // Checked on admitted and refused rows alike: without this header a browser keeps the reply
    // from scripts of other origins.
    EXPECT_FALSE(w.headers.get("Access-Control-Allow-Origin").has_value());
    // The admitted row ends here, since a null error can't be joined to a std::string below.
    if (c.error == nullptr) continue;
    // An assertion that stops the test, because front() on an empty body is undefined.
    ASSERT_EQ(w.body().size(), 1u);
    const auto& body = std::get<std::string>(w.body().front());
    EXPECT_NE(body.find(std::string("\"success\":false,\"error\":\"") + c.error + "\""),
              std::string::npos)
        << body;
  }
}

}  // namespace
}  // namespace varnel::api
