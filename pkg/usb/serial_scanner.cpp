#include "pkg/usb/serial_scanner.hpp"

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

}  // namespace

Result<std::vector<SerialPortInfo>> SerialScanner::Scan() const {
  Result<std::vector<std::string>> listed = listSerialNodes(deviceDir_);
  if (!listed.ok()) return Error::wrap("获取串口列表失败: ", listed.error());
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
  std::vector<SerialPortInfo> matched;
  matched.reserve(serialPorts.size());
  for (const SerialPortInfo& sp : serialPorts) {
    SerialPortInfo& port = matched.emplace_back(sp);
    for (const USBDeviceInfo& usb : usbDevices) {
      // isMatch sees the port as scanned, not as partly updated.
      if (usb.PortName != sp.PortName && !isMatch(usb, sp)) continue;
      port.VID = usb.VID;
      port.PID = usb.PID;
      port.SerialNumber = usb.SerialNumber;
      port.IsUSB = true;
      port.Manufacturer = usb.VendorName;
      port.Description = usb.ProductName;
      break;
    }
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
