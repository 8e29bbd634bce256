/*
 * Reports the soft limit; a failed getrlimit gives the same maximum value as no limit, so callers
 * cannot tell them apart.
 */
#include "pkg/platform/open_file_limit.hpp"

#include <sys/resource.h>

#include <limits>

namespace varnel::platform {

std::uint64_t openFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace varnel::platform
