#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

ConnectionLedger::Id ConnectionLedger::open(std::uint64_t now) {
  const Id id = nextId_++;
  Entry& entry = entries_[id];
  entry.lastProgress = now;
  entry.order = bySilence_.insert(bySilence_.end(), id);
  return id;
}

void ConnectionLedger::close(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  totalHeld_ -= entry.held;
  if (entry.replying) --replyingCount_;
  bySilence_.erase(entry.order);
  entries_.erase(found);
}

void ConnectionLedger::progressed(Id id, std::uint64_t now) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  bySilence_.splice(bySilence_.end(), bySilence_, entry.order);
  if (now > entry.lastProgress) entry.lastProgress = now;
}

void ConnectionLedger::setReplying(Id id, bool replying) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second.replying == replying) return;
  found->second.replying = replying;
  if (replying) {
    ++replyingCount_;
  } else {
    --replyingCount_;
  }
}

void ConnectionLedger::setHeld(Id id, std::uint64_t bytes) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = found->second;
  totalHeld_ = totalHeld_ - entry.held + bytes;
  entry.held = bytes;
}

std::optional<ConnectionLedger::Id> ConnectionLedger::worstHolder(std::uint64_t now) const {
  // A scan in silence order, the silent longest first, so that of equal
  // products the first found stays. Victims are sought only past the budget,
  // and each one found frees room for many reports.
  std::optional<Id> worst;
  double worstScore = 0;
  for (const Id id : bySilence_) {
    const Entry& entry = entries_.at(id);
    if (entry.held == 0) continue;
    const auto steps = static_cast<double>(entry.held / kHeldStep + 1);
    const std::uint64_t silence = now > entry.lastProgress ? now - entry.lastProgress : 0;
    const double score = steps * static_cast<double>(silence + kGraceMs);
    if (score > worstScore) {
      worst = id;
      worstScore = score;
    }
  }
  return worst;
}

std::optional<ConnectionLedger::Id> ConnectionLedger::silentLongest() const {
  if (bySilence_.empty()) return std::nullopt;
  return bySilence_.front();
}

std::optional<ConnectionLedger::Id> ConnectionLedger::stalestIdle() const {
  for (const Id id : bySilence_) {
    if (!entries_.at(id).replying) return id;
  }
  return std::nullopt;
}

}  // namespace varnel::server
