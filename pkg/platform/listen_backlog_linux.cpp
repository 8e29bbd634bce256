/*
 * Reads the setting as text from procfs; a failed open or parse gives nullopt, which clampBacklog
 * turns into 128.
 */
#include <fstream>

#include "pkg/platform/listen_backlog.hpp"

namespace varnel::platform {

std::optional<long long> somaxconn() {
  std::ifstream file("/proc/sys/net/core/somaxconn");
  long long value = 0;
  if (!(file >> value)) return std::nullopt;
  return value;
}

}  // namespace varnel::platform
