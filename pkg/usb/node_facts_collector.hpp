#pragma once

#include <memory>
#include <string>

#include "pkg/base/result.hpp"
#include "pkg/usb/node_facts.hpp"
#include "pkg/usb/registry_cache.hpp"

namespace varnel::usb {

// What the node facts service collects with: the facts of a device
// directory's nodes (collectNodeFacts), the registry read again only when it
// may have changed, and, when nothing but the registry may have, the last
// nodes described anew without a walk of every process's descriptors.
// Copies share one registry cache; used by the one thread that collects.
class NodeFactsCollector {
 public:
  NodeFactsCollector(std::string deviceDir, RegistryCache::Read read)
      : deviceDir_(std::move(deviceDir)),
        registry_(std::make_shared<RegistryCache>(std::move(read))) {}

  Result<NodeFacts> operator()(CollectionNeeds needs) const;

 private:
  std::string deviceDir_;
  std::shared_ptr<RegistryCache> registry_;
};

}  // namespace varnel::usb
