#include "pkg/api/handler.hpp"

#include "pkg/api/envelope.hpp"

namespace varnel::api {

Handler NewHandler(const std::string& deviceDir) {
  auto scanner = usb::NewScanner(deviceDir);
  return Handler{std::move(scanner), usb::SerialScanner(deviceDir)};
}

void Handler::HandleHealth(const Request&, Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"status", "ok"}, {"version", "0.2.0"}}));
}

void Handler::HandleDetect(const Request&, Response& w) const {
  writeJSON(w, failureResponse("探测功能开发中"));
}

void Handler::HandleCacheClear(const Request&, Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"message", "缓存已清除"}}));
}

void Handler::HandleHistory(const Request&, Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"history", JsonList{}}, {"total", 0}}));
}

}  // namespace varnel::api
