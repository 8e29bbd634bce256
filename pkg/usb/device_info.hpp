#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::usb {

// The class of a device; "serial" is the only one discovery produces.
using DeviceClass = std::string;
inline const DeviceClass kDeviceClassSerial = "serial";

// One record per serial device node.
struct USBDeviceInfo {
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  std::string VendorName;
  std::string ProductName;
  std::string SerialNumber;
  std::string PortName;  // full path of the node, e.g. /dev/cu.usbserial-1420
  usb::DeviceClass DeviceClass;
};

// One record per serial port; filled from a matching device record, if any.
struct SerialPortInfo {
  std::string PortName;
  std::string Description;
  std::uint16_t VID = 0;
  std::uint16_t PID = 0;
  std::string SerialNumber;
  bool IsUSB = false;
  std::string Manufacturer;  // left out of the JSON form when empty
};

// The outcome of one device scan. Timestamp and Duration are kept for the
// design (see scanner.hpp): computed, not served.
struct ScanResult {
  std::vector<USBDeviceInfo> Devices;
  std::int64_t Timestamp = 0;  // wall clock at the end of the scan, ms since the epoch
  double Duration = 0;         // seconds, on the steady clock
};

}  // namespace varnel::usb
