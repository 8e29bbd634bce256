/*
 * Answers requests from the last facts where they qualify and otherwise queues them for a single
 * collection run off the loop. Change counters tie it together: a collection notes the counts it
 * began with, so whatever changes while it runs leaves its result outdated and its later waiters
 * queued for the next one. Collection numbers let late results and timers be recognised and
 * ignored. Before a successful result is stored, its appearance times are corrected and newly
 * portless devices are held back.
 */
#include "pkg/usb/node_facts_service.hpp"

#include <algorithm>
#include <utility>

namespace varnel::usb {

NodeFactsService::NodeFactsService(EventLoop& loop, Collect collect)
    : loop_(loop), collect_(std::move(collect)), self_(std::make_shared<NodeFactsService*>(this)) {}

NodeFactsService::~NodeFactsService() { *self_ = nullptr; }

void NodeFactsService::request(std::int64_t maxAgeMillis, Reply reply) {
  if (changeCheck_) changeCheck_();
  // Time alone makes the last facts stale here, so a passed due time is counted as a registry
  // change.
  if (portlessDue_ && loop_.steadyMillis() >= *portlessDue_) registryChanged();
  // The age is taken as a difference, so a limit of INT64_MAX cannot overflow.
  if (current() && loop_.steadyMillis() - last_->endedAt <= maxAgeMillis) {
    reply(last_->facts);
    return;
  }
  // The patience timer of this collection fires only once, so a caller queued after it could wait
  // without limit.
  if (inFlightTooLong()) {
    std::vector<Waiter> now;
    now.push_back({std::move(reply), changes_});
    replyWithLastFacts(std::move(now));
    return;
  }
  waiters_.push_back({std::move(reply), changes_});
  // One in flight that began before the last change is followed by another
  // once it ends, for this waiter.
  if (!inFlight_) startCollection();
}

void NodeFactsService::changed() {
  ++changes_;
  ++holderChanges_;
}

void NodeFactsService::devicesChanged() {
  changed();
  registryChanged();
}

void NodeFactsService::registryChanged() {
  ++changes_;
  ++registryChanges_;
  // Left set, a passed due time would make each request during the next collection count as
  // another change.
  portlessDue_.reset();
}

bool NodeFactsService::inFlightTooLong() const {
  return inFlight_ && loop_.steadyMillis() - inFlightSince_ >= kPatienceMillis;
}

void NodeFactsService::startCollection() {
  inFlight_ = true;
  inFlightChange_ = changes_;
  inFlightSince_ = loop_.steadyMillis();
  const std::uint64_t collection = ++collectionsStarted_;
  CollectionNeeds needs;
  // Empty before the first collection, and an empty optional never equals a count, so the first
  // one reads the registry.
  needs.registryOld = registryReadAt_ != registryChanges_;
  if (holdersReadAt_ == holderChanges_ && last_ && last_->facts.ok()) {
    needs.sameNodes = last_->facts.value();
  }
  // Noted at the start, so a change during the collection still differs from these counts
  // afterwards.
  registryReadAt_ = registryChanges_;
  holdersReadAt_ = holderChanges_;
  // The task holds the shared cell and a copy of collect_, not the service, which may be gone by
  // then; the cell is read only back on the loop.
  loop_.runOffLoop([collect = collect_, self = self_, collection,
                    needs = std::move(needs)]() mutable -> EventLoop::Continuation {
    return [facts = collect(std::move(needs)), self, collection]() mutable {
      if (*self != nullptr) (*self)->collectionEnded(collection, std::move(facts));
    };
  });
  loop_.callAfter(kPatienceMillis, [self = self_, collection] {
    if (*self != nullptr) (*self)->patienceEnded(collection);
  });
}

void NodeFactsService::collectionEnded(std::uint64_t collection, Result<NodeFacts> facts) {
  // Also drops a timer's or result's number that no longer belongs to the running collection.
  if (!inFlight_ || collection != collectionsStarted_) return;
  inFlight_ = false;
  lastCollectionMillis_ = loop_.steadyMillis() - inFlightSince_;
  if (facts.ok()) {
    keepEarliestAppearance(facts.value());
    holdBackNewPortless(facts.value());
    lastComplete_.reset();
  } else if (last_ && last_->facts.ok()) {
    // Kept apart only while the last collection failed: the facts of ten
    // thousand nodes are megabytes.
    lastComplete_ = std::move(last_->facts).value();
  }
  last_ = Collected{std::move(facts), loop_.steadyMillis(), inFlightChange_};

  // The state is settled before any reply runs: a reply may ask again.
  std::vector<Waiter> served;
  // A collection begun at change 3 serves a waiter that needs 3; one that needs 4 stays for the
  // next.
  std::vector<Waiter> later;
  for (auto& waiter : waiters_) {
    (waiter.needsChange <= inFlightChange_ ? served : later).push_back(std::move(waiter));
  }
  waiters_ = std::move(later);
  if (!waiters_.empty()) startCollection();
  for (auto& waiter : served) waiter.reply(last_->facts);
}

void NodeFactsService::patienceEnded(std::uint64_t collection) {
  if (!inFlight_ || collection != collectionsStarted_) return;
  // Emptied first, so the collection's end cannot answer these callers a second time.
  replyWithLastFacts(std::exchange(waiters_, {}));
}

void NodeFactsService::replyWithLastFacts(std::vector<Waiter> waiters) {
  if (waiters.empty()) return;
  const Result<NodeFacts> facts = [this] {
    // With no success so far this is an empty list, still marked incomplete, rather than the
    // error.
    NodeFacts stale =
        last_ && last_->facts.ok() ? last_->facts.value() : lastComplete_.value_or(NodeFacts{});
    stale.holdersComplete = false;
    return stale;
  }();
  for (auto& waiter : waiters) waiter.reply(facts);
}

void NodeFactsService::keepEarliestAppearance(NodeFacts& facts) {
  // Only the files listed now are remembered: a node plugged again is
  // another file.
  std::unordered_map<platform::FileIdentity, std::int64_t, platform::FileIdentityHash> seen;
  seen.reserve(facts.nodes.size());
  for (auto& node : facts.nodes) {
    if (const auto it = earliest_.find(node.identity); it != earliest_.end()) {
      // A file first seen with time 1000 and now showing 5000 after a write is still reported as
      // 1000.
      node.appearedMillis = std::min(node.appearedMillis, it->second);
    }
    auto [it, added] = seen.emplace(node.identity, node.appearedMillis);
    if (!added) it->second = std::min(it->second, node.appearedMillis);
  }
  earliest_ = std::move(seen);
}

void NodeFactsService::holdBackNewPortless(NodeFacts& facts) {
  const std::int64_t now = loop_.steadyMillis();
  std::unordered_map<std::string, std::int64_t> seen;
  portlessDue_.reset();
  std::erase_if(facts.usbWithoutPort, [&](const PortlessDevice& portless) {
    if (portless.reason != PortlessReason::kNoDriver) return false;
    const platform::UsbDevice& device = portless.device;
    // Vendor and product are part of the key, so a different device in the same socket starts its
    // own wait.
    std::string key = device.location + " " + std::to_string(device.vendorId) + ":" +
                      std::to_string(device.productId);
    const auto known = portlessSince_.find(key);
    const std::int64_t since = known != portlessSince_.end() ? known->second : now;
    seen.emplace(std::move(key), since);
    if (now - since >= kNoDriverMillis) return false;
    // The earliest due time wins: first seen at 5000, a device is held back at 6200 with 7000 due,
    // and listed from 7000 on.
    portlessDue_ = std::min(portlessDue_.value_or(INT64_MAX), since + kNoDriverMillis);
    return true;
  });
  // Replacing the map forgets devices that are gone or have a node now; if portless again, they
  // wait the full time anew.
  portlessSince_ = std::move(seen);
}

}  // namespace varnel::usb
