#include "pkg/api/handler.hpp"

#include <string>
#include <utility>

#include "pkg/api/device_json.hpp"
#include "pkg/api/envelope.hpp"
#include "pkg/api/local_only.hpp"
#include "pkg/api/node_facts.hpp"
#include "pkg/api/node_facts_json.hpp"
#include "pkg/base/version.hpp"

namespace varnel::api {

Handler NewHandler(const std::string& deviceDir) {
  auto scanner = usb::NewScanner(deviceDir);
  return Handler{std::move(scanner), usb::SerialScanner(deviceDir), deviceDir};
}

void Handler::HandleHealth(const server::Request&, server::Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"status", "ok"}, {"version", kVersion}}));
}

std::pair<Handler::DeviceScan, Error> Handler::scanDevices() const {
  auto [scan, scanErr] = scanner.Scan();
  if (scanErr) return {{}, std::move(scanErr)};
  auto [ports, portsErr] = serialScanner.Scan();
  if (portsErr) return {{}, std::move(portsErr)};
  auto matched = serialScanner.MatchUSBToSerial(scan.Devices, ports);
  return {{std::move(scan.Devices), std::move(matched)}, Error()};
}

void Handler::HandleScan(const server::Request&, server::Response& w) const {
  const auto [scan, err] = scanDevices();
  if (err) return writeJSON(w, failureResponse(err.message()));
  writeJSON(w, successResponse(JsonObject{{"usb_devices", deviceList(scan.devices)},
                                          {"serial_ports", serialPortList(scan.ports)}}));
}

void Handler::HandleQuickDetect(const server::Request&, server::Response& w) const {
  const auto [scan, err] = scanDevices();
  if (err) return writeJSON(w, failureResponse(err.message()));

  JsonList entries;
  entries.reserve(scan.devices.size());
  for (const auto& device : scan.devices) {
    // A device is probed on its own node, when the serial port scan still saw
    // it; a node that vanished between the two scans leaves the name empty.
    std::string portName;
    for (const auto& port : scan.ports) {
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

void Handler::HandleNodes(const server::Request& r, server::Response& w) const {
  if (!isLocalRequest(r)) {
    w.status = 403;
    return writeJSON(w, failureResponse(kLocalOnlyError), ReaderOrigin::kSameOnly);
  }
  auto [facts, err] = collectNodeFacts(deviceDir);
  if (err) {
    return writeJSON(w,
                     failureResponse(Error::wrap("获取串口列表失败: ", std::move(err)).message()),
                     ReaderOrigin::kSameOnly);
  }
  writeJSON(w, successResponse(nodeFactsRecord(facts)), ReaderOrigin::kSameOnly);
}

}  // namespace varnel::api
