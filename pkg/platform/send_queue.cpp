/*
 * Asks the kernel how much of a socket's send queue is left, by SO_NWRITE on macOS and SIOCOUTQ
 * elsewhere; a failed call or negative count gives nothing.
 */
#include "pkg/platform/send_queue.hpp"

#include <sys/ioctl.h>
#include <sys/socket.h>

#if defined(__linux__)
#include <linux/sockios.h>
#endif

namespace varnel::platform {

std::optional<std::uint64_t> sendQueueBytes(int fd) {
  int bytes = 0;
#if defined(__APPLE__)
  socklen_t size = sizeof bytes;
  if (::getsockopt(fd, SOL_SOCKET, SO_NWRITE, &bytes, &size) != 0) return std::nullopt;
#else
  if (::ioctl(fd, SIOCOUTQ, &bytes) != 0) return std::nullopt;
#endif
  if (bytes < 0) return std::nullopt;
  return static_cast<std::uint64_t>(bytes);
}

}  // namespace varnel::platform
