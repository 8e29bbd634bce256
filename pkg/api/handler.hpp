#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pkg/api/live/live_state.hpp"
#include "pkg/base/result.hpp"
#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"
#include "pkg/usb/device_scan.hpp"
#include "pkg/usb/node_facts_service.hpp"
#include "pkg/usb/scanner.hpp"
#include "pkg/usb/serial_scanner.hpp"

namespace varnel::api {

// How old the node facts that a request gets may be: requests within this
// time share one collection.
inline constexpr std::int64_t kNodeFactsMaxAgeMillis = 1000;

// The receiver of every API endpoint. Built once by NewHandler and only read
// afterwards, so endpoints run on many connections at once without locks.
// Endpoints read nothing of the request but the two local-only ones,
// HandleNodes and HandleEvents: every method gets the same reply.
class Handler {
 public:
  usb::Scanner scanner;
  usb::SerialScanner serialScanner;
  std::string deviceDir = usb::kDeviceDirectory;  // where /api/nodes looks
  // The shared node facts; without them (tests, fuzzers: no event loop)
  // /api/nodes collects its own.
  usb::NodeFactsService* nodeFacts = nullptr;
  // The port the service listens on, which its own page's origin names.
  std::uint16_t servicePort = 0;
  // The events' source; without one, /api/events answers 503.
  std::shared_ptr<LiveState> live = nullptr;

  void HandleHealth(const http::Request& r, http::Response& w) const;
  void HandleScan(const http::Request& r, http::Response& w) const;
  void HandleDetect(const http::Request& r, http::Response& w) const;
  void HandleQuickDetect(const http::Request& r, http::Response& w) const;
  void HandleCacheClear(const http::Request& r, http::Response& w) const;
  void HandleHistory(const http::Request& r, http::Response& w) const;
  // Names local processes, so it answers only this machine's own page, by
  // admitLocalOnly, which looks at the request. The reply is finished later,
  // when the shared facts are in.
  void HandleNodes(const http::Request& r, http::Response& w) const;
  // The device state as a stream of server-sent events; local-only by the
  // same rule as HandleNodes.
  void HandleEvents(const http::Request& r, http::Response& w) const;
};

// deviceDir is "/dev" in the service; tests point it at a fixture.
[[nodiscard]] Handler NewHandler(const std::string& deviceDir = usb::kDeviceDirectory,
                                 usb::NodeFactsService* nodeFacts = nullptr,
                                 std::uint16_t servicePort = 0);

}  // namespace varnel::api
