#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

ConnectionLedger::Id ConnectionLedger::open() {
  const Id id = nextId_++;
  Entry& entry = entries_[id];
  entry.lastByte = ++clock_;
  entry.order = idle_.insert(idle_.end(), id);
  return id;
}

void ConnectionLedger::close(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  setHeld(id, 0);
  (entry.replying ? replying_ : idle_).erase(entry.order);
  entries_.erase(found);
}

void ConnectionLedger::bytesArrived(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  std::list<Id>& order = entry.replying ? replying_ : idle_;
  order.splice(order.end(), order, entry.order);
  if (entry.held == 0) {
    entry.lastByte = ++clock_;
    return;
  }
  // Re-keyed in place: no allocation for a connection that reads a lot.
  auto node = holders_.extract(keyOf(id, entry));
  entry.lastByte = ++clock_;
  node.value() = keyOf(id, entry);
  holders_.insert(std::move(node));
}

void ConnectionLedger::setReplying(Id id, bool replying) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.replying == replying) return;
  Entry& entry = found->second;
  std::list<Id>& from = entry.replying ? replying_ : idle_;
  std::list<Id>& to = replying ? replying_ : idle_;
  // Its place among the others follows its last byte, which has not changed:
  // the connections after it in to arrived later, unless the list is empty.
  auto before = to.end();
  while (before != to.begin()) {
    const auto previous = std::prev(before);
    if (entries_.at(*previous).lastByte < entry.lastByte) break;
    before = previous;
  }
  to.splice(before, from, entry.order);
  entry.replying = replying;
}

void ConnectionLedger::setHeld(Id id, std::uint64_t bytes) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  if (entry.held == bytes) return;
  if (entry.held > 0) holders_.erase(keyOf(id, entry));
  totalHeld_ = totalHeld_ - entry.held + bytes;
  entry.held = bytes;
  if (entry.held > 0) holders_.insert(keyOf(id, entry));
}

std::optional<ConnectionLedger::Id> ConnectionLedger::largestHolder() const {
  if (holders_.empty()) return std::nullopt;
  return holders_.begin()->id;
}

std::optional<ConnectionLedger::Id> ConnectionLedger::stalestIdle() const {
  if (idle_.empty()) return std::nullopt;
  return idle_.front();
}

}  // namespace varnel::server
