/*
 * Chains the two scanners into one result, and moves the device records out only after the match
 * has read them, as a moved-from list would be empty.
 */
#include "pkg/usb/device_scan.hpp"

#include <utility>

namespace varnel::usb {

Result<DeviceScan> scanDevices(const Scanner& scanner, const SerialScanner& serialScanner) {
  Result<ScanResult> scan = scanner.Scan();
  if (!scan.ok()) return scan.error();
  Result<std::vector<SerialPortInfo>> ports = serialScanner.Scan();
  if (!ports.ok()) return ports.error();
  auto matched = serialScanner.MatchUSBToSerial(scan.value().Devices, ports.value());
  return DeviceScan{std::move(scan.value().Devices), std::move(matched)};
}

}  // namespace varnel::usb
