#pragma once

#include <cstdint>
#include <optional>

#include "pkg/server/connection_ledger.hpp"

namespace varnel::server {

// Descriptors kept free for what a request opens: a file being served, /dev
// and its entries for a scan. Without them a full house answers its own
// clients with errors, and a new client waits in the backlog unanswered.
inline constexpr std::uint64_t kReservedDescriptors = 16;

// What the service has open besides its connections, and the limit.
struct DescriptorUse {
  std::uint64_t limit = 0;
  std::uint64_t besidesConnections = 0;
};

// How many connections fit at once beside what the service has open and the
// reserve; below kFewestConnections (the page's stream, a request, a
// terminal's varnelctl) the service can barely serve, which it says at start.
inline constexpr std::uint64_t kFewestConnections = 8;
[[nodiscard]] constexpr std::uint64_t connectionRoom(const DescriptorUse& use) {
  const std::uint64_t kept = use.besidesConnections + kReservedDescriptors;
  return use.limit > kept ? use.limit - kept : 0;
}

// The connection to close before one more is served, while the descriptors
// in use and the reserve would not fit under the limit; nothing otherwise,
// however long any connection has been silent. Each connection counts one
// descriptor, and one more while a reply is in progress, which may stream
// from a file. The one closed is the connection silent longest, replying or
// not: never used, between requests, partway through a head, or with a reply
// its client has taken nothing of for longest. A reply that moves, however
// slowly, and a client that has just sent something are the last to go.
[[nodiscard]] std::optional<ConnectionLedger::Id> descriptorVictim(const ConnectionLedger& ledger,
                                                                   const DescriptorUse& use,
                                                                   std::uint64_t arriving = 1);

}  // namespace varnel::server
