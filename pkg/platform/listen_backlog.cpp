/*
 * Turns the somaxconn reading into a backlog that fits an int: 0 or a negative value becomes 128,
 * 4096 stays, 100000 becomes 65535.
 */
#include "pkg/platform/listen_backlog.hpp"

namespace varnel::platform {

int clampBacklog(std::optional<long long> somaxconn) {
  constexpr long long kFallback = 128;
  constexpr long long kMaximum = 65535;
  if (!somaxconn || *somaxconn <= 0) return static_cast<int>(kFallback);
  return static_cast<int>(*somaxconn > kMaximum ? kMaximum : *somaxconn);
}

int listenBacklog() { return clampBacklog(somaxconn()); }

}  // namespace varnel::platform
