#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <unordered_map>

namespace varnel::server {

// What the server knows of each open connection when it must choose one to
// close: the bytes the connection makes the service hold, when it last made
// progress, and whether a reply is in progress. Progress is any byte moving:
// one arriving from the client, or the client taking more of its reply; a
// connection with neither is silent. Times are milliseconds of a steady clock,
// given by the caller. Pure bookkeeping; closing is the caller's.
class ConnectionLedger {
 public:
  using Id = std::uint64_t;

  // A new connection: nothing held, no reply, progress now.
  Id open(std::uint64_t now);
  // Forgets a connection; an id already forgotten is ignored, since a
  // connection closed to make room still ends its own way afterwards.
  void close(Id id);
  [[nodiscard]] bool contains(Id id) const { return entries_.count(id) != 0; }
  [[nodiscard]] bool replying(Id id) const {
    const auto found = entries_.find(id);
    return found != entries_.end() && found->second->replying;
  }

  void progressed(Id id, std::uint64_t now);
  void setReplying(Id id, bool replying);
  // What the connection holds for itself alone.
  void setHeld(Id id, std::uint64_t bytes);
  // Its share of what it holds with others (see SharedHoldings), on top.
  void setShared(Id id, std::uint64_t bytes);

  [[nodiscard]] std::size_t count() const { return entries_.size(); }
  [[nodiscard]] std::size_t replyingCount() const { return replyingCount_; }
  [[nodiscard]] std::uint64_t totalHeld() const { return totalHeld_; }

  // The connection that holds the most for the longest without progress:
  // the highest product of the kHeldStep steps it holds (the one begun
  // included) and its silence plus kGraceMs; of equals, the one silent
  // longest. Those holding a kHeldStep or more go first: closing a small idle
  // connection (the page's keep-alive) frees nothing while a burst of large
  // holders is still fresh. A reply whose client took bytes within kMovingMs
  // is chosen only when nothing else holds a byte: a flood of heads sent in a
  // burst is as fresh as a slow reader's last piece. An idle connection, one
  // with no reply in progress that holds idleBytes or less, holds nothing its
  // client asked for (the connection cap bounds those); it is chosen only when
  // nothing else holds a byte, so that a client that has just connected, or
  // has just had its whole reply, outlives a flood's replies however fresh.
  // Nothing when none holds a byte.
  [[nodiscard]] std::optional<Id> worstHolder(std::uint64_t now, std::uint64_t idleBytes = 0) const;
  // Of every connection, replying or not, the one silent longest.
  [[nodiscard]] std::optional<Id> silentLongest() const;
  // Of the connections with no reply in progress, the one silent longest.
  [[nodiscard]] std::optional<Id> stalestIdle() const;

  // Holdings closer than this count as equal: a buffer's slack is not a
  // reason to prefer one connection over another.
  static constexpr std::uint64_t kHeldStep = 256 * 1024;
  // Silence is counted from this much before the last progress, so that of
  // connections that have all just moved the largest holder still goes first.
  static constexpr std::uint64_t kGraceMs = 20;
  // A reply counts as moving this long after its client last took bytes:
  // longer than a slow reader's pause between pieces.
  static constexpr std::uint64_t kMovingMs = 1000;

 private:
  struct Entry {
    Id id = 0;
    std::uint64_t own = 0;
    std::uint64_t shared = 0;
    std::uint64_t lastProgress = 0;
    bool replying = false;
    [[nodiscard]] std::uint64_t held() const { return own + shared; }
  };
  // Sets one of the entry's parts, keeping the totals.
  void setPart(Id id, std::uint64_t Entry::*part, std::uint64_t bytes);

  // Every connection by its last progress, the silent longest first: the
  // victim search walks this list alone.
  std::list<Entry> bySilence_;
  std::unordered_map<Id, std::list<Entry>::iterator> entries_;
  std::size_t replyingCount_ = 0;
  // Connections holding a kHeldStep or more: with none, their search is
  // skipped.
  std::size_t largeHolders_ = 0;
  std::uint64_t totalHeld_ = 0;
  Id nextId_ = 1;
};

}  // namespace varnel::server
