#include "pkg/usb/scanner.hpp"

#include <chrono>
#include <string_view>

#include "pkg/base/clock.hpp"
#include "pkg/base/text.hpp"

namespace varnel::usb {

namespace {

// Kept for the design (see scanner.hpp). The usual names of serial nodes:
// usb/tty on Unix-like systems, cu. for call-out devices, COM elsewhere. Both
// tests give "serial", the only class discovery knows, and the second runs
// whatever the first found.
void assignDeviceClass(USBDeviceInfo& device) {
  const std::string port = toLowerAscii(device.PortName);
  if (port.find("usb") != std::string::npos || port.find("tty") != std::string::npos) {
    device.DeviceClass = kDeviceClassSerial;
  }
  if (port.find("cu.") != std::string::npos || port.find("com") != std::string::npos) {
    device.DeviceClass = kDeviceClassSerial;
  }
}

}  // namespace

Result<ScanResult> Scanner::Scan() const {
  const auto start = std::chrono::steady_clock::now();
  ScanResult result;

  Result<std::vector<std::string>> listed = listSerialNodes(deviceDir_);
  if (!listed.ok()) return Error::wrap("扫描设备失败: ", listed.error());
  std::vector<std::string>& paths = listed.value();

  result.Devices.reserve(paths.size());
  for (std::string& path : paths) {
    USBDeviceInfo& device = result.Devices.emplace_back();
    device.ProductName = path;
    device.PortName = std::move(path);
    device.DeviceClass = kDeviceClassSerial;
  }
  for (USBDeviceInfo& device : result.Devices) assignDeviceClass(device);

  result.Duration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Read after the duration, so the stamp marks the end of the scan.
  result.Timestamp = unixMillisNow();
  return result;
}

Error Scanner::Close() { return {}; }

Scanner NewScanner(std::string deviceDir) { return Scanner(std::move(deviceDir)); }

}  // namespace varnel::usb
