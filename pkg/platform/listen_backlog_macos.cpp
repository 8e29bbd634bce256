/*
 * Asks sysctl for the setting by name; a failed call gives nullopt, which clampBacklog turns into
 * 128.
 */
#include <sys/sysctl.h>
#include <sys/types.h>

#include "pkg/platform/listen_backlog.hpp"

namespace varnel::platform {

std::optional<long long> somaxconn() {
  int value = 0;
  size_t size = sizeof value;
  if (::sysctlbyname("kern.ipc.somaxconn", &value, &size, nullptr, 0) != 0) return std::nullopt;
  return value;
}

}  // namespace varnel::platform
