/*
 * Checks what writeJSON puts into a reply: status, headers and body. Each case writes into a fresh
 * server::Response, and withoutTime checks the changing time stamp and swaps it for T, so the
 * remaining text can be compared exactly.
 */
#include "pkg/api/envelope.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/unit/api/response_body.hpp"

namespace varnel::api {
namespace {

// The body with its time stamp replaced by T, after checking it is a current one.
std::string withoutTime(const std::string& body) {
  std::smatch m;
  // The pattern also requires time_ms to be the last key and the body to end in a newline. EXPECT
  // is used because ASSERT cannot return from a function with a result; the next line handles the
  // mismatch.
  EXPECT_TRUE(std::regex_search(body, m, std::regex(",\"time_ms\":(\\d+)\\}\n$")));
  if (m.empty()) return body;
  const long long stamped = std::stoll(m[1]);
  EXPECT_NEAR(static_cast<double>(stamped), static_cast<double>(unixMillisNow()), 5000.0);
  return body.substr(0, static_cast<std::size_t>(m.position(0))) + ",\"time_ms\":T}\n";
}

TEST(Envelope, KeysAppearOnlyWhenSet) {
  struct Case {
    APIResponse resp;
    std::string expected;
  };
  const Case cases[] = {
      {failureResponse("探测功能开发中"),
       "{\"success\":false,\"error\":\"探测功能开发中\",\"time_ms\":T}\n"},
      {successResponse(JsonObject{}), "{\"success\":true,\"data\":{},\"time_ms\":T}\n"},
      {APIResponse{}, "{\"success\":false,\"time_ms\":T}\n"},
      {[] {
         // A null value still counts as data that was set, so the key is written, unlike in the
         // default APIResponse above. Setting Error leaves success true.
         auto resp = successResponse(JsonValue());
         resp.Error = "x";
         return resp;
       }(),
       "{\"success\":true,\"data\":null,\"error\":\"x\",\"time_ms\":T}\n"},
      // Whatever the caller stamps is replaced by the time of writing.
      {[] {
         APIResponse resp;
         resp.Success = true;
         resp.Time = 42;
         return resp;
       }(),
       "{\"success\":true,\"time_ms\":T}\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    server::Response w;
    writeJSON(w, c.resp);
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
    EXPECT_EQ(w.headers.get("Access-Control-Allow-Origin"), "*");
    // The count shows that writeJSON adds no header besides the two checked above.
    EXPECT_EQ(w.headers.fields().size(), 2u);
    EXPECT_EQ(withoutTime(bodyOf(w)), c.expected);
  }
}

TEST(Envelope, SameOriginReadersGetNoCrossOriginHeaderAndKeepTheStatus) {
  server::Response w;
  // Set before the call, to show that writeJSON leaves a status already chosen alone.
  w.status = 403;
  writeJSON(w, failureResponse("仅限本机访问"), ReaderOrigin::kSameOnly);
  EXPECT_EQ(w.status, 403);
  EXPECT_EQ(w.headers.get("Content-Type"), "application/json");
  // With Content-Type present, a count of one proves that the cross-origin header is absent.
  EXPECT_EQ(w.headers.fields().size(), 1u);
  EXPECT_EQ(withoutTime(bodyOf(w)),
            "{\"success\":false,\"error\":\"仅限本机访问\",\"time_ms\":T}\n");
}

}  // namespace
}  // namespace varnel::api
