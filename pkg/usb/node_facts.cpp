/*
 * Lists the serial nodes of a device directory and builds one fact for each from its file status.
 * The strict path gathers the identities of the listed files, has the processes that hold them
 * looked up, and joins the two by identity in attachHolders; the tolerant path skips holders
 * altogether. Both hand their facts to describePorts last, which works on the finished node list
 * in place.
 */
#include "pkg/usb/node_facts.hpp"

#include <algorithm>
#include <system_error>

#include "pkg/platform/node_appearance.hpp"
#include "pkg/usb/port_enumerator.hpp"
#include "pkg/usb/port_model.hpp"

namespace varnel::usb {

std::string_view portlessReasonName(PortlessReason reason) {
  return reason == PortlessReason::kBootloader ? "bootloader" : "no_driver";
}

NodeFacts attachHolders(std::vector<SeenNode> nodes, const platform::FileHolderScan& scan) {
  NodeFacts facts;
  facts.holdersComplete = scan.complete;
  facts.nodes.reserve(nodes.size());
  for (auto& node : nodes) {
    NodeFact fact{std::move(node.path), node.appearedMillis, {}, node.identity};
    if (!node.fileKnown) {
      // One such node marks the whole result incomplete, even when the scan itself was complete.
      facts.holdersComplete = false;
      facts.nodes.push_back(std::move(fact));
      continue;
    }
    for (const auto& holder : scan.holders) {
      if (holder.file == node.identity) fact.holders.push_back({holder.pid, holder.command});
    }
    // Sorting puts equal pids side by side, which std::unique needs: pids 40, 12, 40 become 12,
    // 40.
    std::sort(fact.holders.begin(), fact.holders.end(),
              [](const NodeHolder& a, const NodeHolder& b) { return a.pid < b.pid; });
    fact.holders.erase(
        std::unique(fact.holders.begin(), fact.holders.end(),
                    [](const NodeHolder& a, const NodeHolder& b) { return a.pid == b.pid; }),
        fact.holders.end());
    facts.nodes.push_back(std::move(fact));
  }
  return facts;
}

namespace {

// The listed nodes with their status. A node removed meanwhile is left out;
// one whose status cannot be had ends the listing when strict, and is there
// with its appearance unknown when not.
Result<std::vector<SeenNode>> seeNodes(const std::string& deviceDir, bool strict) {
  auto listed = listPortNodes(deviceDir);
  if (!listed.ok()) return portListingFailure(listed.error());
  std::vector<SeenNode> nodes;
  nodes.reserve(listed.value().size());
  for (auto& path : listed.value()) {
    const Result<platform::NodeAppearance> appearance = platform::nodeAppearance(path);
    // Tested before the general failure below, or a node unplugged between listing and status
    // would end a strict listing.
    if (appearance.error().code() == std::errc::no_such_file_or_directory) continue;
    if (!appearance.ok()) {
      if (strict) return portListingFailure(appearance.error());
      nodes.push_back({std::move(path), {}, 0, false});
      continue;
    }
    const platform::NodeAppearance& node = appearance.value();
    nodes.push_back({std::move(path), node.identity, node.appearedMillis, !node.leadsOut});
  }
  return nodes;
}

}  // namespace

Result<NodeFacts> collectNodeFacts(const std::string& deviceDir,
                                   const platform::UsbRegistry* registry) {
  Result<std::vector<SeenNode>> nodes = seeNodes(deviceDir, true);
  if (!nodes.ok()) return nodes.error();
  platform::FileIdentitySet identities;
  for (const SeenNode& node : nodes.value()) {
    // A link that leads out carries only its own identity, so searching for it would find no
    // holder.
    if (node.fileKnown) identities.insert(node.identity);
  }
  NodeFacts facts = attachHolders(std::move(nodes).value(), platform::findFileHolders(identities));
  describePorts(facts, registry);
  return facts;
}

Result<NodeFacts> describeNodes(const std::string& deviceDir,
                                const platform::UsbRegistry* registry) {
  Result<std::vector<SeenNode>> nodes = seeNodes(deviceDir, false);
  if (!nodes.ok()) return nodes.error();
  NodeFacts facts;
  for (SeenNode& node : nodes.value()) {
    // Empty holders here mean that nobody looked, not that the node is free.
    facts.nodes.push_back({std::move(node.path), node.appearedMillis, {}, node.identity});
  }
  describePorts(facts, registry);
  return facts;
}

}  // namespace varnel::usb
