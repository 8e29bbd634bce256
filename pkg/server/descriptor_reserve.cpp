/*
 * Decides whether one more arrival fits under the descriptor limit with the reserve intact, and
 * names the connection silent longest when it does not.
 */
#include "pkg/server/descriptor_reserve.hpp"

namespace varnel::server {

std::optional<ConnectionLedger::Id> descriptorVictim(const ConnectionLedger& ledger,
                                                     const DescriptorUse& use,
                                                     std::uint64_t arriving) {
  // With limit 100, 7 besides, 60 connections, 16 replying and 1 arriving, 84 plus the reserve of
  // 16 just fits; one more reply yields a victim.
  const std::uint64_t inUse =
      use.besidesConnections + ledger.count() + ledger.replyingCount() + arriving;
  if (inUse + kReservedDescriptors <= use.limit) return std::nullopt;
  return ledger.silentLongest();
}

}  // namespace varnel::server
