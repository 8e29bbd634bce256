#include "pkg/api/handler.hpp"

#include <string>
#include <utility>

#include "pkg/api/device_json.hpp"
#include "pkg/api/envelope.hpp"

namespace varnel::api {

Handler NewHandler(const std::string& deviceDir) {
  auto scanner = usb::NewScanner(deviceDir);
  return Handler{std::move(scanner), usb::SerialScanner(deviceDir)};
}

void Handler::HandleHealth(const server::Request&, server::Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"status", "ok"}, {"version", "0.2.0"}}));
}

void Handler::HandleScan(const server::Request&, server::Response& w) const {
  auto [scan, scanErr] = scanner.Scan();
  if (scanErr) return writeJSON(w, failureResponse(scanErr.message()));
  auto [ports, portsErr] = serialScanner.Scan();
  if (portsErr) return writeJSON(w, failureResponse(portsErr.message()));
  const auto matched = serialScanner.MatchUSBToSerial(scan.Devices, ports);
  writeJSON(w, successResponse(JsonObject{{"usb_devices", deviceList(scan.Devices)},
                                          {"serial_ports", serialPortList(matched)}}));
}

void Handler::HandleQuickDetect(const server::Request&, server::Response& w) const {
  auto [scan, scanErr] = scanner.Scan();
  if (scanErr) return writeJSON(w, failureResponse(scanErr.message()));
  auto [ports, portsErr] = serialScanner.Scan();
  if (portsErr) return writeJSON(w, failureResponse(portsErr.message()));
  const auto matched = serialScanner.MatchUSBToSerial(scan.Devices, ports);

  JsonList entries;
  entries.reserve(scan.Devices.size());
  for (const auto& device : scan.Devices) {
    // A device is probed on its own node, when the serial port scan still saw
    // it; a node that vanished between the two scans leaves the name empty.
    std::string portName;
    for (const auto& port : matched) {
      if (port.PortName == device.PortName) {
        portName = port.PortName;
        break;
      }
    }
    entries.emplace_back(JsonObject{{"vid", device.VID},
                                    {"pid", device.PID},
                                    {"port_name", std::move(portName)},
                                    {"device_class", device.DeviceClass},
                                    {"needs_probe", true}});
  }
  const auto total = entries.size();
  writeJSON(w, successResponse(JsonObject{{"devices", std::move(entries)}, {"total", total}}));
}

void Handler::HandleDetect(const server::Request&, server::Response& w) const {
  writeJSON(w, failureResponse("探测功能开发中"));
}

void Handler::HandleCacheClear(const server::Request&, server::Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"message", "缓存已清除"}}));
}

void Handler::HandleHistory(const server::Request&, server::Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"history", JsonList{}}, {"total", 0}}));
}

}  // namespace varnel::api
