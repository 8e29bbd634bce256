#include "pkg/platform/listen_backlog.hpp"

#if defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#else
#include <fstream>
#endif

namespace varnel::platform {

namespace {

std::optional<long long> readSomaxconn() {
#if defined(__APPLE__)
  int value = 0;
  size_t size = sizeof value;
  if (::sysctlbyname("kern.ipc.somaxconn", &value, &size, nullptr, 0) != 0) return std::nullopt;
  return value;
#else
  std::ifstream file("/proc/sys/net/core/somaxconn");
  long long value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
#endif
}

}  // namespace

int clampBacklog(std::optional<long long> somaxconn) {
  constexpr long long kFallback = 128;
  constexpr long long kMaximum = 65535;
  if (!somaxconn || *somaxconn <= 0) return static_cast<int>(kFallback);
  return static_cast<int>(*somaxconn > kMaximum ? kMaximum : *somaxconn);
}

int listenBacklog() { return clampBacklog(readSomaxconn()); }

}  // namespace varnel::platform
