#include "pkg/platform/open_file_limit.hpp"

#include <sys/resource.h>

#include <climits>

namespace varnel::platform {

void raiseOpenFileLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  rlim_t wanted = limit.rlim_max;
#ifdef __APPLE__
  // setrlimit refuses more than OPEN_MAX on macOS, even when the hard limit
  // says RLIM_INFINITY.
  if (wanted > static_cast<rlim_t>(OPEN_MAX)) wanted = OPEN_MAX;
#endif
  if (limit.rlim_cur >= wanted) return;
  limit.rlim_cur = wanted;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace varnel::platform
