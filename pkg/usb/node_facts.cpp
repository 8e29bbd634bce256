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
      facts.holdersComplete = false;
      facts.nodes.push_back(std::move(fact));
      continue;
    }
    for (const auto& holder : scan.holders) {
      if (holder.file == node.identity) fact.holders.push_back({holder.pid, holder.command});
    }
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

Result<NodeFacts> collectNodeFacts(const std::string& deviceDir,
                                   const platform::UsbRegistry* registry) {
  auto listed = listPortNodes(deviceDir);
  if (!listed.ok()) return portListingFailure(listed.error());
  std::vector<std::string>& paths = listed.value();
  std::vector<SeenNode> nodes;
  nodes.reserve(paths.size());
  platform::FileIdentitySet identities;
  for (auto& path : paths) {
    const Result<platform::NodeAppearance> appearance = platform::nodeAppearance(path);
    // Removed since it was listed.
    if (appearance.error().code() == std::errc::no_such_file_or_directory) continue;
    if (!appearance.ok()) return portListingFailure(appearance.error());
    const platform::NodeAppearance& node = appearance.value();
    if (!node.leadsOut) identities.insert(node.identity);
    nodes.push_back({std::move(path), node.identity, node.appearedMillis, !node.leadsOut});
  }
  NodeFacts facts = attachHolders(std::move(nodes), platform::findFileHolders(identities));
  describePorts(facts, registry);
  return facts;
}

}  // namespace varnel::usb
