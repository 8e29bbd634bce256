#pragma once

#include <vector>

#include "pkg/api/json_value.hpp"
#include "pkg/usb/device_info.hpp"

namespace varnel::api {

// The JSON forms of the device records: fields in declaration order, every
// key present except "manufacturer", which is left out when empty.
//
// ScanResult has no JSON form here: its duration is a floating-point number,
// which no reply carries and the JSON writer does not write.
[[nodiscard]] JsonRecord deviceRecord(const usb::USBDeviceInfo& device);
[[nodiscard]] JsonRecord serialPortRecord(const usb::SerialPortInfo& port);

[[nodiscard]] JsonList deviceList(const std::vector<usb::USBDeviceInfo>& devices);
[[nodiscard]] JsonList serialPortList(const std::vector<usb::SerialPortInfo>& ports);

}  // namespace varnel::api
