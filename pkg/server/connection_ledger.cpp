#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

ConnectionLedger::Id ConnectionLedger::open(std::uint64_t now) {
  const Id id = nextId_++;
  entries_.emplace(id, bySilence_.insert(bySilence_.end(), Entry{id, 0, 0, now, false}));
  return id;
}

void ConnectionLedger::close(Id id) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  const Entry& entry = *found->second;
  totalHeld_ -= entry.held();
  if (entry.held() >= kHeldStep) --largeHolders_;
  if (entry.replying) --replyingCount_;
  bySilence_.erase(found->second);
  entries_.erase(found);
}

void ConnectionLedger::progressed(Id id, std::uint64_t now) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = *found->second;
  bySilence_.splice(bySilence_.end(), bySilence_, found->second);
  if (now > entry.lastProgress) entry.lastProgress = now;
}

void ConnectionLedger::setReplying(Id id, bool replying) {
  const auto found = entries_.find(id);
  if (found == entries_.end() || found->second->replying == replying) return;
  found->second->replying = replying;
  if (replying) {
    ++replyingCount_;
  } else {
    --replyingCount_;
  }
}

void ConnectionLedger::setHeld(Id id, std::uint64_t bytes) { setPart(id, &Entry::own, bytes); }

void ConnectionLedger::setShared(Id id, std::uint64_t bytes) { setPart(id, &Entry::shared, bytes); }

void ConnectionLedger::setPart(Id id, std::uint64_t Entry::*part, std::uint64_t bytes) {
  const auto found = entries_.find(id);
  if (found == entries_.end()) return;
  Entry& entry = *found->second;
  const std::uint64_t before = entry.held();
  entry.*part = bytes;
  const std::uint64_t after = entry.held();
  totalHeld_ = totalHeld_ - before + after;
  if (before >= kHeldStep) --largeHolders_;
  if (after >= kHeldStep) ++largeHolders_;
}

std::optional<ConnectionLedger::Id> ConnectionLedger::worstHolder(std::uint64_t now,
                                                                  std::uint64_t idleBytes) const {
  // A scan in silence order, the silent longest first, so that of equal
  // products the first found stays. Victims are sought only past the budget,
  // and each one found frees room for many reports.
  enum class Pool { kLargeStalled, kStalled, kBusy, kAll };
  const auto search = [&](Pool pool) {
    std::optional<Id> worst;
    double worstScore = 0;
    for (const Entry& entry : bySilence_) {
      const std::uint64_t held = entry.held();
      if (held == 0) continue;
      if (pool != Pool::kAll && !entry.replying && held <= idleBytes) continue;
      const std::uint64_t silence = now > entry.lastProgress ? now - entry.lastProgress : 0;
      const bool moving = entry.replying && silence < kMovingMs;
      if ((pool == Pool::kLargeStalled || pool == Pool::kStalled) && moving) continue;
      if (pool == Pool::kLargeStalled && held < kHeldStep) continue;
      // kStalled is searched only when no stalled connection holds a
      // kHeldStep: every candidate counts one step, so the silent longest,
      // met first, scores highest. Walking on would cost a flood of small
      // heads past the budget a walk of every connection per victim.
      if (pool == Pool::kStalled) return std::optional<Id>(entry.id);
      const auto steps = static_cast<double>(held / kHeldStep + 1);
      const double score = steps * static_cast<double>(silence + kGraceMs);
      if (score > worstScore) {
        worst = entry.id;
        worstScore = score;
      }
    }
    return worst;
  };
  if (largeHolders_ > 0) {
    if (const auto stalled = search(Pool::kLargeStalled)) return stalled;
  }
  if (const auto stalled = search(Pool::kStalled)) return stalled;
  if (const auto busy = search(Pool::kBusy)) return busy;
  return search(Pool::kAll);
}

std::optional<ConnectionLedger::Id> ConnectionLedger::silentLongest() const {
  if (bySilence_.empty()) return std::nullopt;
  return bySilence_.front().id;
}

std::optional<ConnectionLedger::Id> ConnectionLedger::stalestIdle() const {
  for (const Entry& entry : bySilence_) {
    if (!entry.replying) return entry.id;
  }
  return std::nullopt;
}

}  // namespace varnel::server
