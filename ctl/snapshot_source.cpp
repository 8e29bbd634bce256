#include "ctl/snapshot_source.hpp"

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "ctl/service_client.hpp"
#include "ctl/service_json.hpp"
#include "ctl/visible_text.hpp"
#include "pkg/usb/device_scan.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/port_names.hpp"

namespace varnel::ctl {

namespace {

// The description to show: the service's matching gives a port the device
// record's product name, which is the node's path; shown cleaned, as the
// serial scanner describes a node it knows nothing more of.
void cleanDescriptions(Snapshot& snapshot) {
  for (Node& node : snapshot.nodes) {
    if (node.description.empty() || node.description == node.path) {
      node.description = usb::cleanDescription(node.path);
    }
  }
}

std::optional<Identity> identityOf(const std::optional<usb::KnownIdentity>& known) {
  if (!known) return std::nullopt;
  return Identity{std::string(known->name), std::string(usb::kindName(known->kind)),
                  std::string(usb::modeName(known->mode)), std::string(known->source)};
}

// A node as the service's JSON gives it (see api::nodeFactsRecord).
Node nodeOf(usb::NodeFact fact) {
  Node node{std::move(fact.path), {}, fact.appearedMillis, std::move(fact.holders)};
  node.stablePaths = std::move(fact.stablePaths);
  node.identity = identityOf(fact.knownIdentity);
  node.board = std::move(fact.board);
  if (fact.builtin) node.builtin = std::string(usb::builtinPortName(*fact.builtin));
  node.bluetooth = fact.bluetooth;
  if (fact.usb) node.usb = *fact.usb;
  node.stability = fact.nameStability;
  return node;
}

// The service's failure as its /api/scan words it, the text the local scan
// gives too.
std::optional<Error> scanFailure() {
  const ServiceAnswer scan = askService("/api/scan");
  if (scan.state != ServiceAnswer::State::kAnswered || scan.reply.status != 200)
    return std::nullopt;
  Snapshot unused;
  if (Error err = addScanDescriptions(unused, scan.reply.body)) return err;
  return std::nullopt;
}

void makeWellFormed(platform::UsbDevice& device) {
  for (std::optional<std::string>* text : {&device.serial, &device.manufacturer, &device.product}) {
    if (*text) **text = wellFormedText(**text);
  }
  device.location = wellFormedText(device.location);
}

// The names as the service's JSON writer gives them: each byte that begins
// no UTF-8 sequence as U+FFFD. A node is then one string with the service or
// without, in --json, in `who`'s lookup and in a watch that starts here and
// follows the service's stream.
void makeWellFormed(Snapshot& snapshot) {
  for (Node& node : snapshot.nodes) {
    node.path = wellFormedText(node.path);
    node.description = wellFormedText(node.description);
    for (Holder& holder : node.holders) holder.command = wellFormedText(holder.command);
    for (std::string& link : node.stablePaths) link = wellFormedText(link);
    node.board = wellFormedText(node.board);
    if (node.usb) makeWellFormed(node.usb->device);
    if (node.usb && node.usb->driver) node.usb->driver = wellFormedText(*node.usb->driver);
  }
  for (PortlessDevice& portless : snapshot.usbWithoutPort) makeWellFormed(portless.device);
}

// The service's snapshot; nullopt when no service answers (nothing listens,
// or an older one without /api/nodes), the error when what answers gives no
// usable reply or the service fails.
std::optional<Result<Snapshot>> askServiceForSnapshot(SnapshotNeeds needs) {
  ServiceAnswer scan;
  if (needs.descriptions) {
    scan = askService("/api/scan");
    if (scan.state == ServiceAnswer::State::kFailed) return Result<Snapshot>(Error(scan.failure));
    if (scan.state != ServiceAnswer::State::kAnswered || scan.reply.status != 200) {
      return std::nullopt;
    }
  }
  const ServiceAnswer nodes = askService("/api/nodes");
  if (nodes.state == ServiceAnswer::State::kFailed) return Result<Snapshot>(Error(nodes.failure));
  if (nodes.state != ServiceAnswer::State::kAnswered || nodes.reply.status != 200) {
    return std::nullopt;
  }
  Result<Snapshot> snapshot = snapshotFromNodesReply(nodes.reply.body);
  if (!snapshot.ok()) {
    if (std::optional<Error> failure = scanFailure()) return Result<Snapshot>(std::move(*failure));
    return snapshot;
  }
  // A scan reply that does not read leaves the nodes without descriptions;
  // the nodes themselves came whole.
  if (needs.descriptions) (void)addScanDescriptions(snapshot.value(), scan.reply.body);
  cleanDescriptions(snapshot.value());
  return snapshot;
}

}  // namespace

Snapshot snapshotOfFacts(usb::NodeFacts facts) {
  Snapshot snapshot;
  snapshot.holdersComplete = facts.holdersComplete;
  for (usb::NodeFact& fact : facts.nodes) snapshot.nodes.push_back(nodeOf(std::move(fact)));
  for (usb::PortlessDevice& portless : facts.usbWithoutPort) {
    snapshot.usbWithoutPort.push_back({std::move(portless.device),
                                       std::string(usb::portlessReasonName(portless.reason)),
                                       identityOf(portless.knownIdentity)});
  }
  return snapshot;
}

Result<Snapshot> scanLocally(const std::string& deviceDir, SnapshotNeeds needs) {
  // The scan the service answers /api/scan with, and its first error: a
  // directory that cannot be read fails as the service's /api/scan does.
  const Result<usb::DeviceScan> scan =
      usb::scanDevices(usb::Scanner(deviceDir), usb::SerialScanner(deviceDir));
  if (!scan.ok()) return scan.error();

  // No cache of the registry here: each scan reads it afresh, and a registry
  // that cannot be read leaves every board a guess from names, as the
  // service does.
  const Result<platform::UsbRegistry> registry = platform::readUsbRegistry();
  const platform::UsbRegistry* known = registry.ok() ? &registry.value() : nullptr;
  Result<usb::NodeFacts> facts = needs.holders ? usb::collectNodeFacts(deviceDir, known)
                                               : usb::describeNodes(deviceDir, known);
  // Its failure names the listing already, as the service's does.
  if (!facts.ok()) return facts.error();

  Snapshot snapshot = snapshotOfFacts(std::move(facts).value());
  std::unordered_map<std::string_view, std::string_view> descriptions;
  for (const usb::SerialPortInfo& port : scan.value().ports)
    descriptions.emplace(port.PortName, port.Description);
  for (Node& node : snapshot.nodes) {
    if (auto it = descriptions.find(node.path); it != descriptions.end()) {
      node.description = std::string(it->second);
    }
  }
  cleanDescriptions(snapshot);
  makeWellFormed(snapshot);
  return snapshot;
}

Result<SourcedSnapshot> takeSnapshot(SnapshotNeeds needs) {
  if (auto fromService = askServiceForSnapshot(needs)) {
    if (!fromService->ok()) return fromService->error();
    return SourcedSnapshot{std::move(*fromService).value(), Source::kService};
  }
  Result<Snapshot> local = scanLocally(usb::kDeviceDirectory, needs);
  if (!local.ok()) return local.error();
  return SourcedSnapshot{std::move(local).value(), Source::kLocal};
}

}  // namespace varnel::ctl
