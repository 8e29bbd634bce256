#include "pkg/usb/serial_scanner.hpp"

namespace varnel::usb {

std::pair<std::vector<SerialPortInfo>, Error> SerialScanner::Scan() const { return {}; }
std::vector<SerialPortInfo> SerialScanner::MatchUSBToSerial(
    const std::vector<USBDeviceInfo>&, const std::vector<SerialPortInfo>& serialPorts) const {
  return serialPorts;
}
std::string cleanDescription(std::string_view port) { return std::string(port); }
bool isMatch(const USBDeviceInfo&, const SerialPortInfo&) { return false; }

}  // namespace varnel::usb
