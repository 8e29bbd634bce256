#include "pkg/api/envelope.hpp"

#include "pkg/api/json_writer.hpp"
#include "pkg/base/clock.hpp"

namespace varnel::api {

std::string envelopeText(const APIResponse& resp) {
  std::string text;
  text.reserve(128);
  text.append(resp.Success ? "{\"success\":true" : "{\"success\":false");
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

void writeJSON(http::Response& w, APIResponse resp, ReaderOrigin readers) {
  w.headers.set("Content-Type", "application/json");
  if (readers == ReaderOrigin::kAny) w.headers.set("Access-Control-Allow-Origin", "*");
  resp.Time = unixMillisNow();
  w.write(envelopeText(resp));
}

}  // namespace varnel::api
