#pragma once

#include <vector>

#include "pkg/base/result.hpp"
#include "pkg/usb/device_info.hpp"
#include "pkg/usb/scanner.hpp"
#include "pkg/usb/serial_scanner.hpp"

namespace varnel::usb {

// One look at the devices, as /api/scan serves it: the device records and
// the serial ports, the ports matched against the records.
struct DeviceScan {
  std::vector<USBDeviceInfo> devices;
  std::vector<SerialPortInfo> ports;
};

// Both scans, then the match; the first failure ends it, as its error.
[[nodiscard]] Result<DeviceScan> scanDevices(const Scanner& scanner,
                                             const SerialScanner& serialScanner);

}  // namespace varnel::usb
