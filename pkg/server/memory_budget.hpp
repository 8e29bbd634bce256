#pragma once

#include <cstdint>
#include <optional>

#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

// What clients together may make the service hold: each connection's resting
// cost (its socket and its entries in the registry: an idle connection holds
// no parser or coroutine frame, and a buffer only if it is among the few
// hundred served last) and every byte of its requests and
// replies: the buffers, parsers and coroutine frames of requests being read
// or answered, unfinished request heads, the fields of requests being
// answered, replies built but not yet taken by the client, buffers grown for
// a request. A few dozen of the largest requests the service accepts fit at
// once, or some seventy thousand idle connections; hundreds of the largest
// requests, or a flood of amplified replies, do not.
inline constexpr std::uint64_t kClientMemoryBudget = 64 * 1024 * 1024;

// The connection to close while the connections together hold more than
// budget: the one holding the most for the longest without progress (see
// ConnectionLedger::worstHolder, for idleBytes), the connection asking for
// more included.
// Closing it frees the most memory for the fewest clients hurt, and it is the
// most likely to be a flood's: a client that keeps its request unfinished or
// its reply unread holds its bytes for as long as it likes, while a
// legitimate request or reply moves, however slowly.
[[nodiscard]] std::optional<ConnectionLedger::Id> overBudgetVictim(
    const ConnectionLedger& ledger, std::uint64_t now, std::uint64_t idleBytes,
    std::uint64_t budget = kClientMemoryBudget);

// The connection to close before one more is served, while the budget could
// not hold one more connection's resting cost on top of the resting costs of
// all (so that no number of small connections exceeds it): the one silent
// longest, replying or not.
[[nodiscard]] std::optional<ConnectionLedger::Id> connectionCapVictim(
    const ConnectionLedger& ledger, std::uint64_t restingBytes,
    std::uint64_t budget = kClientMemoryBudget);

}  // namespace varnel::server
