/*
 * Lists the serial nodes of a directory and joins each with the processes that hold it open.
 * collectNodeFacts stats the listed paths, gathers their identities for one holder scan, and
 * attachHolders matches the scan's results back to the nodes by identity.
 */
#include "pkg/api/node_facts.hpp"

#include <algorithm>
#include <cerrno>

#include "pkg/platform/node_appearance.hpp"
#include "pkg/usb/port_enumerator.hpp"

namespace varnel::api {

NodeFacts attachHolders(std::vector<SeenNode> nodes, const platform::FileHolderScan& scan) {
  NodeFacts facts;
  facts.holdersComplete = scan.complete;
  facts.nodes.reserve(nodes.size());
  for (auto& node : nodes) {
    NodeFact fact{std::move(node.path), node.appearedMillis, {}};
    for (const auto& holder : scan.holders) {
      if (holder.file == node.identity) fact.holders.push_back({holder.pid, holder.command});
    }
    // Sorting by pid brings repeats together, since std::unique drops only adjacent ones: pids 42,
    // 7, 42 end as 7, 42.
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

std::pair<NodeFacts, Error> collectNodeFacts(const std::string& deviceDir) {
  auto [paths, listErr] = usb::listSerialNodes(deviceDir);
  if (listErr) return {{}, std::move(listErr)};
  std::vector<SeenNode> nodes;
  nodes.reserve(paths.size());
  platform::FileIdentitySet identities;
  for (auto& path : paths) {
    const platform::NodeAppearance appearance = platform::nodeAppearance(path);
    if (appearance.error == ENOENT) continue;  // removed since it was listed
    // Any failure other than a vanished node fails the whole collection, so a caller gets no
    // partial list.
    if (appearance.error != 0) {
      return {{}, Error("stat " + path + ": " + osErrorText(appearance.error))};
    }
    identities.insert(appearance.identity);
    nodes.push_back({std::move(path), appearance.identity, appearance.appearedMillis});
  }
  return {attachHolders(std::move(nodes), platform::findFileHolders(identities)), Error()};
}

}  // namespace varnel::api
