#pragma once

#include <map>
#include <string>
#include <utility>

#include "pkg/base/error.hpp"
#include "pkg/usb/device_info.hpp"
#include "pkg/usb/port_enumerator.hpp"

namespace varnel::usb {

// Turns the serial device nodes into device records. Holds nothing that a scan
// changes, so concurrent scans need no lock.
class Scanner {
 public:
  explicit Scanner(std::string deviceDir = kDeviceDirectory) : deviceDir_(std::move(deviceDir)) {}

  // One record per node. A failed enumeration gives the empty result (no
  // devices, Timestamp and Duration 0) and an error "扫描设备失败: " + cause.
  [[nodiscard]] std::pair<ScanResult, Error> Scan() const;
  [[nodiscard]] Error Close();

 private:
  std::map<std::string, std::string> serialDB;  // reserved; nothing reads it yet
  std::string deviceDir_;
};

[[nodiscard]] Scanner NewScanner(std::string deviceDir = kDeviceDirectory);

}  // namespace varnel::usb
