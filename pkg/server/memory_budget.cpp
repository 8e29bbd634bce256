#include "pkg/server/memory_budget.hpp"

namespace varnel::server {

std::optional<ConnectionLedger::Id> overBudgetVictim(const ConnectionLedger& ledger,
                                                     std::uint64_t budget) {
  if (ledger.totalHeld() <= budget) return std::nullopt;
  return ledger.largestHolder();
}

}  // namespace varnel::server
