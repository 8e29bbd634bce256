/*
 * Both checks only read the ledger and name at most one connection; nothing is closed here, and
 * nullopt means the budget holds.
 */
#include "pkg/server/memory_budget.hpp"

namespace varnel::server {

std::optional<ConnectionLedger::Id> overBudgetVictim(const ConnectionLedger& ledger,
                                                     std::uint64_t now, std::uint64_t idleBytes,
                                                     std::uint64_t budget) {
  if (ledger.totalHeld() <= budget) return std::nullopt;
  return ledger.worstHolder(now, idleBytes);
}

std::optional<ConnectionLedger::Id> connectionCapVictim(const ConnectionLedger& ledger,
                                                        std::uint64_t restingBytes,
                                                        std::uint64_t budget) {
  // The added 1 is the newcomer: at 1000 resting bytes and a 64000 budget, 63 connections admit
  // another, 64 do not.
  if ((ledger.count() + 1) * restingBytes <= budget) return std::nullopt;
  return ledger.silentLongest();
}

}  // namespace varnel::server
