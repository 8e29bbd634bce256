#include <sys/resource.h>
#include <sys/sysctl.h>
#include <unistd.h>

#include <climits>
#include <cstddef>

#include "pkg/platform/open_file_limit.hpp"

namespace varnel::platform {

void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
  // The kernel enforces the lower of the soft limit and kern.maxfilesperproc
  // (getdtablesize(2)), so a soft limit above it buys nothing. Since macOS 11
  // setrlimit takes such a limit, RLIM_INFINITY included; older systems
  // refuse it (EINVAL). OPEN_MAX stands in where the sysctl fails.
  int perProcess = 0;
  std::size_t size = sizeof perProcess;
  rlim_t cap = OPEN_MAX;
  if (::sysctlbyname("kern.maxfilesperproc", &perProcess, &size, nullptr, 0) == 0 &&
      perProcess > 0) {
    cap = static_cast<rlim_t>(perProcess);
  }
  if (wanted > cap) wanted = cap;
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);  // refused: the limit stays as it was
}

// The limit the kernel enforces: the soft limit, or kern.maxfilesperproc
// where that is lower, as after "ulimit -n unlimited".
std::uint64_t openFileLimit() { return static_cast<std::uint64_t>(::getdtablesize()); }

}  // namespace varnel::platform
