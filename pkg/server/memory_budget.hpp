#pragma once

#include <cstdint>
#include <optional>

#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

// What clients together may make the service hold beyond each connection's
// small resting cost: unfinished request heads, the fields of requests being
// answered, replies built but not yet taken by the client, buffers grown for
// a request. A few dozen of the largest requests the service accepts fit at
// once; hundreds of them, or a flood of amplified replies, do not.
inline constexpr std::uint64_t kClientMemoryBudget = 64 * 1024 * 1024;

// The connection to close while the connections together hold more than
// budget: the one holding the most (see ConnectionLedger::largestHolder),
// the connection asking for more included. Closing it frees the most memory
// for the fewest clients hurt, and it is the most likely to be a flood's: a
// client that keeps its request unfinished or its reply unread holds its
// bytes for as long as it likes, while a legitimate large request or reply
// passes in moments. Of equal holders the one silent longest goes first, so
// a large request that is still arriving outlives the stalled ones.
[[nodiscard]] std::optional<ConnectionLedger::Id> overBudgetVictim(
    const ConnectionLedger& ledger, std::uint64_t budget = kClientMemoryBudget);

}  // namespace varnel::server
