#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pkg/server/request.hpp"
#include "pkg/server/response.hpp"
#include "pkg/usb/scanner.hpp"
#include "pkg/usb/serial_scanner.hpp"

namespace varnel::api {

// The receiver of every API endpoint. Built once by NewHandler and only read
// afterwards, so endpoints run on many connections at once without locks.
// Endpoints read nothing of the request but HandleNodes: every method gets the
// same reply.
class Handler {
 public:
  usb::Scanner scanner;
  usb::SerialScanner serialScanner;
  std::string deviceDir = usb::kDeviceDirectory;  // where /api/nodes looks

  void HandleHealth(const server::Request& r, server::Response& w) const;
  void HandleScan(const server::Request& r, server::Response& w) const;
  void HandleDetect(const server::Request& r, server::Response& w) const;
  void HandleQuickDetect(const server::Request& r, server::Response& w) const;
  void HandleCacheClear(const server::Request& r, server::Response& w) const;
  void HandleHistory(const server::Request& r, server::Response& w) const;
  // Names local processes, so it answers only this machine's own page; the
  // one endpoint that looks at the request.
  void HandleNodes(const server::Request& r, server::Response& w) const;

 private:
  struct DeviceScan {
    std::vector<usb::USBDeviceInfo> devices;
    std::vector<usb::SerialPortInfo> ports;  // matched against devices
  };
  // Both scans, then the match; the first failure ends it, as the reply's
  // error.
  [[nodiscard]] std::pair<DeviceScan, Error> scanDevices() const;
};

// deviceDir is "/dev" in the service; tests point it at a fixture.
[[nodiscard]] Handler NewHandler(const std::string& deviceDir = usb::kDeviceDirectory);

}  // namespace varnel::api
