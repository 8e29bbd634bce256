#pragma once

#include <map>
#include <string>
#include <utility>

#include "pkg/base/error.hpp"
#include "pkg/base/result.hpp"
#include "pkg/usb/device_info.hpp"
#include "pkg/usb/port_enumerator.hpp"

namespace varnel::usb {

// Turns the serial device nodes into device records. Holds nothing that a scan
// changes, so concurrent scans need no lock.
class Scanner {
 public:
  explicit Scanner(std::string deviceDir = kDeviceDirectory) : deviceDir_(std::move(deviceDir)) {}

  // One record per node; a failed enumeration gives the error
  // "扫描设备失败: " + cause.
  Result<ScanResult> Scan() const;
  [[nodiscard]] Error Close();

 private:
  std::map<std::string, std::string> serialDB;  // reserved; nothing reads it yet
  std::string deviceDir_;
};

[[nodiscard]] Scanner NewScanner(std::string deviceDir = kDeviceDirectory);

}  // namespace varnel::usb
