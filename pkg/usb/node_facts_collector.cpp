/*
 * Fetches the registry through the shared cache, then either collects everything afresh or only
 * describes the nodes handed in again.
 */
#include "pkg/usb/node_facts_collector.hpp"

#include <utility>

#include "pkg/usb/port_model.hpp"

namespace varnel::usb {

Result<NodeFacts> NodeFactsCollector::operator()(CollectionNeeds needs) const {
  const platform::UsbRegistry* registry = registry_->get(needs.registryOld);
  if (!needs.sameNodes) return collectNodeFacts(deviceDir_, registry);
  NodeFacts facts = std::move(*needs.sameNodes);
  redescribePorts(facts, registry);
  return facts;
}

}  // namespace varnel::usb
