#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/result.hpp"
#include "pkg/usb/device_info.hpp"
#include "pkg/usb/port_enumerator.hpp"

namespace varnel::usb {

// Lists the serial ports with readable descriptions and matches them against
// device records. Stateless apart from the directory it reads.
class SerialScanner {
 public:
  explicit SerialScanner(std::string deviceDir = kDeviceDirectory)
      : deviceDir_(std::move(deviceDir)) {}

  // One record per node; on failure a portListingFailure.
  Result<std::vector<SerialPortInfo>> Scan() const;

  // A copy of serialPorts in which each port that matches a device record
  // (same PortName, else isMatch) carries the first such record's details.
  [[nodiscard]] std::vector<SerialPortInfo> MatchUSBToSerial(
      const std::vector<USBDeviceInfo>& usbDevices,
      const std::vector<SerialPortInfo>& serialPorts) const;

 private:
  std::string deviceDir_;
};

// The node name without its leading "/dev/", with "cu." and then "tty." removed.
[[nodiscard]] std::string cleanDescription(std::string_view port);
[[nodiscard]] bool isMatch(const USBDeviceInfo& usb, const SerialPortInfo& sp);

}  // namespace varnel::usb
