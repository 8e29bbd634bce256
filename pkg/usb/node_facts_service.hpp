#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pkg/base/event_loop.hpp"
#include "pkg/base/result.hpp"
#include "pkg/platform/file_identity.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::usb {

// The node facts, collected once for everyone who asks about the same time:
// the endpoint's requests, the event stream and the command line. Collecting
// reads every descriptor of every process, far too long to hold the loop for,
// and too long to repeat per request, so one collection runs at a time, off
// the loop, and its result serves every caller waiting for it and every
// caller that accepts its age afterwards. Its methods and every callback it
// is given run on the loop.
//
// A collection that takes longer than kPatienceMillis (a file system that has
// stopped answering, a machine with a million descriptors) does not hold its
// callers: they get the last complete facts, marked incomplete
// (holdersComplete false), and the collection goes on for those who come
// later.
//
// Appearance times are kept per file: a node's reported time is the earliest
// seen for its identity while it stays listed. Where the file system keeps no
// birth time (macOS devfs) the status change time stands in, and writes move
// it; the node appeared at or before the earliest time seen.
//
// A USB device with no node that may need a driver (PortlessReason::kNoDriver)
// is held back until it has been seen portless for kNoDriverMillis: a node
// follows its device by some hundred milliseconds.
class NodeFactsService {
 public:
  using Reply = std::function<void(const Result<NodeFacts>&)>;
  // Collects the facts off the loop (see NodeFactsCollector).
  using Collect = std::function<Result<NodeFacts>(CollectionNeeds needs)>;

  // How long a caller waits for a collection in flight before it gets the
  // last facts instead.
  static constexpr std::int64_t kPatienceMillis = 1000;

  // Facts no older than this serve any caller that asks after the last
  // change: nothing but a change can make them wrong.
  static constexpr std::int64_t kAnyAge = INT64_MAX;

  static constexpr std::int64_t kNoDriverMillis = 2000;

  // collect gathers the facts (collectNodeFacts of a directory in the
  // service); loop must outlive the service.
  NodeFactsService(EventLoop& loop, Collect collect);
  ~NodeFactsService();
  NodeFactsService(const NodeFactsService&) = delete;
  NodeFactsService& operator=(const NodeFactsService&) = delete;

  // Calls reply on the loop with facts collected at most maxAgeMillis ago and
  // after the last changed(): at once when the last facts qualify, else when
  // the next collection ends (or, should that take long, with the last facts
  // marked incomplete).
  void request(std::int64_t maxAgeMillis, Reply reply);

  // Something changed (a node came or went, a port was opened or closed):
  // the facts collected so far no longer serve later requests. Nothing is
  // collected until someone asks.
  void changed();
  // Something in the device directory changed, or may have since the last
  // look: the registry is read again too.
  void devicesChanged();
  // Only what the registry says may have changed (it lags behind a new
  // node; a device may have come that made no port): the next collection
  // reads it again and describes the last nodes anew, without walking the
  // holders.
  void registryChanged();

  // Called at the start of every request, before the last facts are judged:
  // whoever learns of changes (the directory watch) reads what the kernel
  // has noted meanwhile and calls changed(), so that a port opened just
  // before the request is never answered from older facts.
  void setChangeCheck(std::function<void()> check) { changeCheck_ = std::move(check); }

  // Whether the facts collected last are still those of the present: no
  // change since, and none in flight.
  [[nodiscard]] bool current() const { return last_ && last_->change == changes_; }
  // How long the last collection took, in milliseconds (0 before the
  // first): a rate of collections is bounded by it.
  [[nodiscard]] std::int64_t lastCollectionMillis() const { return lastCollectionMillis_; }

  // When (steady milliseconds) a USB device held back now would be listed
  // as portless, if it still is; none when none is held back. A request
  // after that time collects afresh.
  [[nodiscard]] std::optional<std::int64_t> portlessDueMillis() const { return portlessDue_; }

  // Collections started, for the tests and the benchmark.
  [[nodiscard]] std::uint64_t collectionsStarted() const { return collectionsStarted_; }

 private:
  struct Waiter {
    Reply reply;
    std::uint64_t needsChange = 0;  // the first collection that serves it
  };
  struct Collected {
    Result<NodeFacts> facts;
    std::int64_t endedAt = 0;
    std::uint64_t change = 0;  // changes_ when the collection began
  };

  void startCollection();
  void collectionEnded(std::uint64_t collection, Result<NodeFacts> facts);
  void patienceEnded(std::uint64_t collection);
  void keepEarliestAppearance(NodeFacts& facts);
  void holdBackNewPortless(NodeFacts& facts);
  [[nodiscard]] bool inFlightTooLong() const;
  void replyWithLastFacts(std::vector<Waiter> waiters);

  EventLoop& loop_;
  Collect collect_;
  // Cleared when the service goes, so that a collection ending later is
  // dropped rather than delivered to it.
  std::shared_ptr<NodeFactsService*> self_;

  std::optional<Collected> last_;  // the last collection's result
  // The last successful one, while last_ is a failure.
  std::optional<NodeFacts> lastComplete_;
  std::vector<Waiter> waiters_;
  std::unordered_map<platform::FileIdentity, std::int64_t, platform::FileIdentityHash> earliest_;

  bool inFlight_ = false;
  std::uint64_t inFlightChange_ = 0;
  std::int64_t inFlightSince_ = 0;
  std::uint64_t collectionsStarted_ = 0;
  std::uint64_t changes_ = 0;
  std::int64_t lastCollectionMillis_ = 0;
  std::function<void()> changeCheck_;

  // What the last collection began after: the changes of the holders (or
  // the listing) and of the registry, counted apart.
  std::uint64_t holderChanges_ = 0;
  std::optional<std::uint64_t> holdersReadAt_;
  std::uint64_t registryChanges_ = 0;
  std::optional<std::uint64_t> registryReadAt_;
  // Portless devices by location, vendor and product: when first seen so.
  std::unordered_map<std::string, std::int64_t> portlessSince_;
  std::optional<std::int64_t> portlessDue_;
};

}  // namespace varnel::usb
