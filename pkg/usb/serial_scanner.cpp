#include "pkg/usb/serial_scanner.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace varnel::usb {

namespace {

// One left-to-right pass that drops non-overlapping occurrences of needle;
// text that comes to read needle only because of a removal stays.
std::string removeAll(std::string_view text, std::string_view needle) {
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, from)) {
    out.append(text.substr(from, at - from));
    from = at + needle.size();
  }
  out.append(text.substr(from));
  return out;
}

// The device records arranged so that the first record matching a port is
// found without walking the whole list: records by exact port name, and by
// each serial number and product name that isMatch looks for in a
// description. A description can hold only needles no longer than itself, so
// only its substrings of the lengths some needle has are looked up.
class DeviceIndex {
 public:
  explicit DeviceIndex(const std::vector<USBDeviceInfo>& devices) {
    byPortName_.reserve(devices.size());
    byNeedle_.reserve(devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
      // emplace keeps the first record under a key: the first match wins.
      byPortName_.emplace(devices[i].PortName, i);
      addNeedle(devices[i].SerialNumber, i);
      addNeedle(devices[i].ProductName, i);
    }
    std::sort(needleLengths_.begin(), needleLengths_.end());
    needleLengths_.erase(std::unique(needleLengths_.begin(), needleLengths_.end()),
                         needleLengths_.end());
  }

  // The position of the first record that matches sp: by the same port name,
  // or else by isMatch.
  [[nodiscard]] std::optional<std::size_t> firstMatch(const SerialPortInfo& sp) const {
    std::optional<std::size_t> first;
    auto consider = [&first](std::size_t i) {
      if (!first || i < *first) first = i;
    };
    if (const auto it = byPortName_.find(sp.PortName); it != byPortName_.end()) {
      consider(it->second);
    }
    const std::string_view description = sp.Description;
    for (const std::size_t length : needleLengths_) {
      if (length > description.size()) break;
      for (std::size_t at = 0; at + length <= description.size(); ++at) {
        if (const auto it = byNeedle_.find(description.substr(at, length)); it != byNeedle_.end()) {
          consider(it->second);
        }
      }
    }
    return first;
  }

 private:
  // An empty needle would occur in every description, so isMatch skips it.
  void addNeedle(std::string_view needle, std::size_t i) {
    if (needle.empty()) return;
    if (byNeedle_.emplace(needle, i).second) needleLengths_.push_back(needle.size());
  }

  std::unordered_map<std::string_view, std::size_t> byPortName_;
  std::unordered_map<std::string_view, std::size_t> byNeedle_;
  std::vector<std::size_t> needleLengths_;
};

}  // namespace

Result<std::vector<SerialPortInfo>> SerialScanner::Scan() const {
  Result<std::vector<std::string>> listed = listSerialNodes(deviceDir_);
  if (!listed.ok()) return portListingFailure(listed.error());
  std::vector<std::string>& paths = listed.value();

  std::vector<SerialPortInfo> ports;
  ports.reserve(paths.size());
  for (std::string& path : paths) {
    SerialPortInfo& port = ports.emplace_back();
    port.Description = cleanDescription(path);
    port.PortName = std::move(path);
  }
  return ports;
}

std::vector<SerialPortInfo> SerialScanner::MatchUSBToSerial(
    const std::vector<USBDeviceInfo>& usbDevices,
    const std::vector<SerialPortInfo>& serialPorts) const {
  const DeviceIndex index(usbDevices);
  std::vector<SerialPortInfo> matched;
  matched.reserve(serialPorts.size());
  for (const SerialPortInfo& sp : serialPorts) {
    SerialPortInfo& port = matched.emplace_back(sp);
    // isMatch sees the port as scanned, not as partly updated.
    const auto first = index.firstMatch(sp);
    if (!first) continue;
    const USBDeviceInfo& usb = usbDevices[*first];
    port.VID = usb.VID;
    port.PID = usb.PID;
    port.SerialNumber = usb.SerialNumber;
    port.IsUSB = true;
    port.Manufacturer = usb.VendorName;
    port.Description = usb.ProductName;
  }
  return matched;
}

std::string cleanDescription(std::string_view port) {
  if (port.starts_with("/dev/")) port.remove_prefix(5);
  return removeAll(removeAll(port, "cu."), "tty.");
}

bool isMatch(const USBDeviceInfo& usb, const SerialPortInfo& sp) {
  // An empty needle would occur in every description.
  if (!usb.SerialNumber.empty() && sp.Description.find(usb.SerialNumber) != std::string::npos) {
    return true;
  }
  return !usb.ProductName.empty() && sp.Description.find(usb.ProductName) != std::string::npos;
}

}  // namespace varnel::usb
