/*
 * Answers the API's endpoints by turning USB and serial scans, node facts and fixed replies into
 * JSON envelopes, and by opening the event stream. The two scan endpoints do their work inside the
 * call and report a failed scan as a failure envelope. The nodes and events endpoints first pass
 * admitLocalOnly and write their JSON with ReaderOrigin::kSameOnly. A nodes reply may be completed
 * from a callback after its method has returned, so that path keeps no reference to the request or
 * response.
 */
#include "pkg/api/handler.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "pkg/api/device_json.hpp"
#include "pkg/api/envelope.hpp"
#include "pkg/api/local_only.hpp"
#include "pkg/api/node_facts_json.hpp"
#include "pkg/base/version.hpp"
#include "pkg/http/late_reply.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::api {

// nodeFacts is kept as a bare pointer and not owned, so it must outlive the handler; null makes
// HandleNodes collect facts in the call.
Handler NewHandler(const std::string& deviceDir, usb::NodeFactsService* nodeFacts,
                   std::uint16_t servicePort) {
  auto scanner = usb::NewScanner(deviceDir);
  // The values go by the member order of Handler. live is not among them and stays null, so
  // HandleEvents answers GET with 503 until it is assigned.
  return Handler{std::move(scanner), usb::SerialScanner(deviceDir), deviceDir, nodeFacts,
                 servicePort};
}

void Handler::HandleHealth(const http::Request&, http::Response& w) const {
  // A record, in the order of the object's sorted keys: the bytes are the
  // same, without a tree to build for each request.
  writeJSON(w, successResponse(JsonRecord{{{"status", "ok"}, {"version", kVersion}}}));
}

void Handler::HandleScan(const http::Request&, http::Response& w) const {
  const Result<usb::DeviceScan> result = usb::scanDevices(scanner, serialScanner);
  if (!result.ok()) return writeJSON(w, failureResponse(result.error().message()));
  const usb::DeviceScan& scan = result.value();
  writeJSON(w, successResponse(JsonObject{{"usb_devices", deviceList(scan.devices)},
                                          {"serial_ports", serialPortList(scan.ports)}}));
}

void Handler::HandleQuickDetect(const http::Request&, http::Response& w) const {
  const Result<usb::DeviceScan> result = usb::scanDevices(scanner, serialScanner);
  if (!result.ok()) return writeJSON(w, failureResponse(result.error().message()));
  const usb::DeviceScan& scan = result.value();

  // The set borrows its names from scan.ports, so result has to stay alive and unchanged while the
  // set is in use.
  std::unordered_set<std::string_view> seenPorts;
  seenPorts.reserve(scan.ports.size());
  for (const auto& port : scan.ports) seenPorts.insert(port.PortName);

  JsonList entries;
  entries.reserve(scan.devices.size());
  for (const auto& device : scan.devices) {
    // A device is probed on its own node, when the serial port scan still saw
    // it; a node that vanished between the two scans leaves the name empty.
    std::string portName;
    if (seenPorts.contains(device.PortName)) portName = device.PortName;
    entries.emplace_back(JsonObject{{"vid", device.VID},
                                    {"pid", device.PID},
                                    {"port_name", std::move(portName)},
                                    {"device_class", device.DeviceClass},
                                    {"needs_probe", true}});
  }
  // Counted before the list is moved: a braced list is evaluated left to right, so with three
  // devices a size() taken there would give 0.
  const auto total = entries.size();
  writeJSON(w, successResponse(JsonObject{{"devices", std::move(entries)}, {"total", total}}));
}

void Handler::HandleDetect(const http::Request&, http::Response& w) const {
  writeJSON(w, failureResponse("探测功能开发中"));
}

void Handler::HandleCacheClear(const http::Request&, http::Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"message", "缓存已清除"}}));
}

void Handler::HandleHistory(const http::Request&, http::Response& w) const {
  writeJSON(w, successResponse(JsonObject{{"history", JsonList{}}, {"total", 0}}));
}

namespace {

// The lag can only lower holdersComplete: true with a lag goes out as false, and false stays
// false. The facts come in const, so they are copied just in the one case where the flag has to
// change.
void writeNodeFacts(http::Response& w, const Result<usb::NodeFacts>& facts, bool holdersMayLag) {
  if (!facts.ok()) {
    return writeJSON(w, failureResponse(facts.error().message()), ReaderOrigin::kSameOnly);
  }
  if (!holdersMayLag || !facts.value().holdersComplete) {
    return writeJSON(w, successResponse(nodeFactsRecord(facts.value())), ReaderOrigin::kSameOnly);
  }
  usb::NodeFacts lagging = facts.value();
  lagging.holdersComplete = false;
  writeJSON(w, successResponse(nodeFactsRecord(lagging)), ReaderOrigin::kSameOnly);
}

}  // namespace

void Handler::HandleNodes(const http::Request& r, http::Response& w) const {
  if (!admitLocalOnly(r, w, servicePort)) return;
  if (nodeFacts == nullptr) return writeNodeFacts(w, usb::collectNodeFacts(deviceDir), false);
  // Holders the watch cannot see may have changed since facts of a second
  // ago: they may be missing.
  const bool holdersMayLag = live && live->holdersMayLag();
  // The callback owns the late reply and a copy of the flag, which was read before the facts were
  // asked for.
  nodeFacts->request(kNodeFactsMaxAgeMillis, [late = w.finishLater(), holdersMayLag](
                                                 const Result<usb::NodeFacts>& facts) mutable {
    writeNodeFacts(late.response(), facts, holdersMayLag);
    // Comes last, once the whole reply has been written into late.response().
    late.finish();
  });
}

void Handler::HandleEvents(const http::Request& r, http::Response& w) const {
  if (!admitLocalOnly(r, w, servicePort)) return;
  // The head alone opens no stream.
  std::shared_ptr<http::LiveBody> stream;
  if (!r.isHead()) {
    // Subscribing after admission means a refused request takes up no stream. Null stands both for
    // no source and for a subscription that was not granted.
    stream = live ? live->subscribe() : nullptr;
    if (!stream) {
      w.status = 503;
      return writeJSON(w, failureResponse(kStreamsFullError), ReaderOrigin::kSameOnly);
    }
  }
  // A HEAD request arrives here with a null stream: it gets the headers of a GET, and no 503 even
  // when no stream is to be had.
  w.headers.set("Content-Type", "text/event-stream");
  w.headers.set("Cache-Control", "no-store");
  w.live = std::move(stream);
}

}  // namespace varnel::api
