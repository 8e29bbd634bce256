#include "pkg/platform/open_file_limit.hpp"

#include <sys/resource.h>

#include <climits>
#include <cstddef>
#include <limits>

#ifdef __APPLE__
#include <sys/sysctl.h>
#endif

namespace varnel::platform {

void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  // setrlimit refuses more than kern.maxfilesperproc, even when the hard
  // limit says RLIM_INFINITY (setrlimit(2): EINVAL).
  // Before macOS 11 the cap was OPEN_MAX, kept where the sysctl fails.
  int perProcess = 0;
  std::size_t size = sizeof perProcess;
  rlim_t cap = OPEN_MAX;
  if (::sysctlbyname("kern.maxfilesperproc", &perProcess, &size, nullptr, 0) == 0 &&
      perProcess > 0) {
    cap = static_cast<rlim_t>(perProcess);
  }
  if (wanted > cap) wanted = cap;
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::uint64_t openFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace varnel::platform
