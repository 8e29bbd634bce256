#include "pkg/base/unique_fd.hpp"

#include <unistd.h>

namespace varnel {

void UniqueFd::reset(int fd) {
  // A close that fails is not tried again, not even after EINTR: POSIX
  // leaves the descriptor's state unspecified then, Linux has released it
  // already (close(2)), and by the time of a second try its number may be
  // another thread's newly opened file.
  if (fd_ >= 0) static_cast<void>(::close(fd_));
  fd_ = fd;
}

}  // namespace varnel
