#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pkg/api/json_value.hpp"
#include "pkg/server/response.hpp"

namespace varnel::api {

// The one shape of every API reply.
struct APIResponse {
  bool Success = false;
  std::optional<JsonValue> Data;  // "data", left out when no payload is attached
  std::string Error;              // "error", left out when empty
  std::int64_t Time = 0;          // "time_ms", stamped by writeJSON
};

// The two shapes the endpoints use. (Designated initializers would do, but
// g++ 12 warns about every member they leave to its default.)
[[nodiscard]] inline APIResponse successResponse(JsonValue data) {
  APIResponse resp;
  resp.Success = true;
  resp.Data = std::move(data);
  return resp;
}
[[nodiscard]] inline APIResponse failureResponse(std::string error) {
  APIResponse resp;
  resp.Error = std::move(error);
  return resp;
}

// The envelope as one line of compact JSON, ending in a line feed.
[[nodiscard]] std::string envelopeText(const APIResponse& resp);

// Who may read a reply from a page of another origin.
enum class ReaderOrigin {
  kAny,       // "Access-Control-Allow-Origin: *"
  kSameOnly,  // no such header: replies that name this machine's processes
};

// Writes resp as the whole reply: "Content-Type: application/json",
// "Access-Control-Allow-Origin: *" unless readers is kSameOnly, the wall-clock
// time in milliseconds stamped into Time, and the envelope text as the body.
// The status stays as it is (200 unless the caller set another).
void writeJSON(server::Response& w, APIResponse resp, ReaderOrigin readers = ReaderOrigin::kAny);

// Whole milliseconds since 1970-01-01 00:00:00 UTC, from the wall clock.
[[nodiscard]] std::int64_t unixMillisNow();

}  // namespace varnel::api
