#include "ctl/snapshot_source.hpp"

#include <cstdint>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "ctl/service_client.hpp"
#include "ctl/service_json.hpp"
#include "ctl/visible_text.hpp"
#include "pkg/platform/node_appearance.hpp"
#include "pkg/usb/device_scan.hpp"
#include "pkg/usb/node_facts.hpp"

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

// The names as the service's JSON writer gives them: each byte that begins
// no UTF-8 sequence as U+FFFD. A node is then one string with the service or
// without, in --json, in `who`'s lookup and in a watch that starts here and
// follows the service's stream.
void makeWellFormed(Snapshot& snapshot) {
  for (Node& node : snapshot.nodes) {
    node.path = wellFormedText(node.path);
    node.description = wellFormedText(node.description);
    for (Holder& holder : node.holders) holder.command = wellFormedText(holder.command);
  }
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

Result<Snapshot> scanLocally(const std::string& deviceDir, SnapshotNeeds needs) {
  // The scan the service answers /api/scan with, and its first error.
  const Result<usb::DeviceScan> scan =
      usb::scanDevices(usb::Scanner(deviceDir), usb::SerialScanner(deviceDir));
  if (!scan.ok()) return scan.error();
  const std::vector<usb::SerialPortInfo>& matched = scan.value().ports;

  Snapshot snapshot;
  if (needs.holders) {
    // Its failure names the listing already, as the service's does.
    Result<usb::NodeFacts> facts = usb::collectNodeFacts(deviceDir);
    if (!facts.ok()) return facts.error();
    snapshot.holdersComplete = facts.value().holdersComplete;
    for (usb::NodeFact& fact : facts.value().nodes) {
      Node node{std::move(fact.path), {}, fact.appearedMillis, {}};
      for (usb::NodeHolder& holder : fact.holders) {
        node.holders.push_back({holder.pid, std::move(holder.command)});
      }
      snapshot.nodes.push_back(std::move(node));
    }
  } else {
    for (const usb::SerialPortInfo& port : matched) {
      const Result<platform::NodeAppearance> appearance = platform::nodeAppearance(port.PortName);
      // Removed since it was listed; a node whose status cannot be had is
      // listed with its appearance unknown.
      if (appearance.error().code() == std::errc::no_such_file_or_directory) continue;
      const std::int64_t appeared = appearance.ok() ? appearance.value().appearedMillis : 0;
      snapshot.nodes.push_back({port.PortName, {}, appeared, {}});
    }
  }
  std::unordered_map<std::string_view, std::string_view> descriptions;
  for (const usb::SerialPortInfo& port : matched)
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
