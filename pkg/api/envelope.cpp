/*
 * Builds the envelope text by hand, leaving the payload and the error string to the JSON writer.
 * writeJSON sets the headers, stamps the time and only then renders the body.
 */
#include "pkg/api/envelope.hpp"

#include <chrono>

#include "pkg/api/json_writer.hpp"

namespace varnel::api {

std::int64_t unixMillisNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string envelopeText(const APIResponse& resp) {
  std::string text;
  text.reserve(128);
  text.append(resp.Success ? "{\"success\":true" : "{\"success\":false");
  // Tests whether a payload is attached, not what it holds, so an empty list still gets its key.
  if (resp.Data) {
    text.append(",\"data\":");
    appendJson(text, *resp.Data);
  }
  if (!resp.Error.empty()) {
    text.append(",\"error\":");
    appendJsonString(text, resp.Error);
  }
  text.append(",\"time_ms\":");
  text.append(std::to_string(resp.Time));
  text.append("}\n");
  return text;
}

void writeJSON(server::Response& w, APIResponse resp, ReaderOrigin readers) {
  w.headers.set("Content-Type", "application/json");
  if (readers == ReaderOrigin::kAny) w.headers.set("Access-Control-Allow-Origin", "*");
  resp.Time = unixMillisNow();
  w.write(envelopeText(resp));
}

}  // namespace varnel::api
