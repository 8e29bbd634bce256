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
//
// Kept for the design: Varnel's design names the following, and the features
// that will use them are still to come. Nothing in the service reads them
// today; they stay, with their tests, where those features expect them:
// - Close(), which has nothing to release yet;
// - serialDB, the table of known adapters, still empty;
// - the device-class pass at the end of Scan() (assignDeviceClass), which can
//   only confirm the "serial" that every node already has;
// - ScanResult's Timestamp and Duration, which every scan computes and no
//   endpoint serves.
class Scanner {
 public:
  explicit Scanner(std::string deviceDir = kDeviceDirectory) : deviceDir_(std::move(deviceDir)) {}

  // One record per node; a failed enumeration gives the error
  // "扫描设备失败: " + cause.
  Result<ScanResult> Scan() const;

  // Kept for the design (see above).
  [[nodiscard]] Error Close();

 private:
  std::string deviceDir_;
  // Kept for the design (see above).
  std::map<std::string, std::string> serialDB;
};

[[nodiscard]] Scanner NewScanner(std::string deviceDir = kDeviceDirectory);

}  // namespace varnel::usb
