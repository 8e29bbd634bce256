/*
 * Answers both requests with fixed success envelopes whose lists are empty; the request is not
 * read, and writeJSON adds headers and time.
 */
#include "pkg/api/envelope.hpp"
#include "pkg/api/handler.hpp"

namespace varnel::api {

void Handler::HandleScan(const Request&, Response& w) const {
  writeJSON(w, {.Success = true,
                .Data = JsonObject{{"serial_ports", JsonList{}}, {"usb_devices", JsonList{}}}});
}

void Handler::HandleQuickDetect(const Request&, Response& w) const {
  writeJSON(w, {.Success = true, .Data = JsonObject{{"devices", JsonList{}}, {"total", 0}}});
}

}  // namespace varnel::api
