#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <set>
#include <unordered_map>

namespace varnel::server {

// What the server knows of each open connection when it must choose one to
// close: the bytes the connection makes the service hold, when its last byte
// arrived, and whether a reply is in progress. Pure bookkeeping; closing is
// the caller's. Time is a count of arrivals, so "longest ago" means "fewest
// arrivals on any connection since".
class ConnectionLedger {
 public:
  using Id = std::uint64_t;

  // A new connection: nothing held, no reply, its last byte just arrived.
  Id open();
  // Forgets a connection; an id already forgotten is ignored, since a
  // connection closed to make room still ends its own way afterwards.
  void close(Id id);
  [[nodiscard]] bool contains(Id id) const { return entries_.count(id) != 0; }

  void bytesArrived(Id id);
  void setReplying(Id id, bool replying);
  void setHeld(Id id, std::uint64_t bytes);

  [[nodiscard]] std::size_t count() const { return entries_.size(); }
  [[nodiscard]] std::size_t replyingCount() const { return replying_.size(); }
  [[nodiscard]] std::uint64_t totalHeld() const { return totalHeld_; }

  // The connection holding the most, counted in steps of kHeldStep; of equals,
  // the one whose last byte arrived longest ago. Nothing when none holds a
  // byte.
  [[nodiscard]] std::optional<Id> largestHolder() const;
  // Of the connections with no reply in progress, the one whose last byte
  // arrived longest ago.
  [[nodiscard]] std::optional<Id> stalestIdle() const;

  // Holdings closer than this count as equal: a buffer's slack is not a
  // reason to prefer one connection over another.
  static constexpr std::uint64_t kHeldStep = 256 * 1024;

 private:
  struct HolderKey {
    std::uint64_t steps = 0;
    std::uint64_t lastByte = 0;
    Id id = 0;
    // The largest first, then the stalest.
    bool operator<(const HolderKey& other) const {
      if (steps != other.steps) return steps > other.steps;
      if (lastByte != other.lastByte) return lastByte < other.lastByte;
      return id < other.id;
    }
  };
  struct Entry {
    std::uint64_t held = 0;
    std::uint64_t lastByte = 0;
    bool replying = false;
    std::list<Id>::iterator order;  // in idle_ or replying_
  };

  [[nodiscard]] static HolderKey keyOf(Id id, const Entry& entry) {
    return {entry.held / kHeldStep, entry.lastByte, id};
  }

  std::unordered_map<Id, Entry> entries_;
  // Each by last byte, the stalest first.
  std::list<Id> idle_;
  std::list<Id> replying_;
  // The connections holding anything.
  std::set<HolderKey> holders_;
  std::uint64_t totalHeld_ = 0;
  std::uint64_t clock_ = 0;
  Id nextId_ = 1;
};

}  // namespace varnel::server
