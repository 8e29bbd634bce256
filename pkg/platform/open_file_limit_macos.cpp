#include <sys/resource.h>
#include <sys/sysctl.h>

#include <climits>
#include <cstddef>

#include "pkg/platform/open_file_limit.hpp"

namespace varnel::platform {

void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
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
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace varnel::platform
