#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pkg/base/result.hpp"
#include "pkg/platform/file_identity.hpp"
#include "pkg/usb/node_facts.hpp"

namespace varnel::usb {

// What the node facts service needs of the event loop it lives on. The
// service's own methods and every callback it is given run on that loop.
class FactsLoop {
 public:
  virtual ~FactsLoop() = default;
  // Milliseconds of a clock that only moves forward.
  [[nodiscard]] virtual std::int64_t steadyMillis() const = 0;
  // Runs collect away from the loop, one collection at a time, and hands its
  // result to done on the loop; never calls done from within this call.
  virtual void collectOffLoop(std::function<Result<NodeFacts>()> collect,
                              std::function<void(Result<NodeFacts>)> done) = 0;
  // Calls fire on the loop once, delayMillis from now.
  virtual void callAfter(std::int64_t delayMillis, std::function<void()> fire) = 0;
};

// The node facts, collected once for everyone who asks about the same time:
// the endpoint's requests, the event stream and the command line. Collecting
// reads every descriptor of every process, far too long to hold the loop for,
// and too long to repeat per request, so one collection runs at a time, off
// the loop, and its result serves every caller waiting for it and every
// caller that accepts its age afterwards.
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
class NodeFactsService {
 public:
  using Reply = std::function<void(const Result<NodeFacts>&)>;

  // How long a caller waits for a collection in flight before it gets the
  // last facts instead.
  static constexpr std::int64_t kPatienceMillis = 1000;

  // collect gathers the facts (collectNodeFacts of a directory in the
  // service); loop must outlive the service.
  NodeFactsService(FactsLoop& loop, std::function<Result<NodeFacts>()> collect);
  ~NodeFactsService();
  NodeFactsService(const NodeFactsService&) = delete;
  NodeFactsService& operator=(const NodeFactsService&) = delete;

  // Calls reply on the loop with facts collected at most maxAgeMillis ago and
  // after the last changed(): at once when the last facts qualify, else when
  // the next collection ends (or, should that take long, with the last facts
  // marked incomplete).
  void request(std::int64_t maxAgeMillis, Reply reply);

  // Something changed (a node came or went, a port was opened): the facts
  // collected so far no longer serve later requests, and a collection starts
  // as soon as the one in flight, if any, has ended.
  void changed();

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
  [[nodiscard]] bool inFlightTooLong() const;
  void replyWithLastFacts(std::vector<Waiter> waiters);

  FactsLoop& loop_;
  std::function<Result<NodeFacts>()> collect_;
  // Cleared when the service goes, so that a collection ending later is
  // dropped rather than delivered to it.
  std::shared_ptr<NodeFactsService*> self_;

  std::optional<Collected> last_;          // the last collection's result
  std::optional<NodeFacts> lastComplete_;  // the last successful one
  std::vector<Waiter> waiters_;
  std::unordered_map<platform::FileIdentity, std::int64_t, platform::FileIdentityHash> earliest_;

  bool inFlight_ = false;
  std::uint64_t inFlightChange_ = 0;
  std::int64_t inFlightSince_ = 0;
  std::uint64_t collectionsStarted_ = 0;
  std::uint64_t changes_ = 0;
  bool rescanWanted_ = false;
};

}  // namespace varnel::usb
