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

// The connection to close before one more is served, while the descriptors
// in use and the reserve would not fit under the limit; nothing otherwise,
// however long any connection has been silent. Each connection counts one
// descriptor, and one more while a reply is in progress, which may stream
// from a file. The one closed is the connection whose last byte arrived
// longest ago among those with no reply in progress: never used, between
// requests, or partway through a head. A reply in progress is never cut
// short, and a client that has just sent something is the last to go.
[[nodiscard]] std::optional<ConnectionLedger::Id> descriptorVictim(const ConnectionLedger& ledger,
                                                                   const DescriptorUse& use,
                                                                   std::uint64_t arriving = 1);

}  // namespace varnel::server
