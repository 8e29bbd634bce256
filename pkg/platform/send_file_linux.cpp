#include <sys/sendfile.h>
#include <sys/types.h>

#include <cerrno>

#include "pkg/platform/send_file.hpp"
#include "pkg/platform/send_file_detail.hpp"

namespace varnel::platform {

using detail::copyThroughMemory;
using detail::failure;

SendFileResult sendFile(int socketFd, int fileFd, std::uint64_t offset, std::size_t count) {
  // Linux has no per-call way to suppress SIGPIPE here; ignoreProcessSignals()
  // has the process ignore it, so a closed peer shows up as EPIPE.
  off_t position = static_cast<off_t>(offset);
  ssize_t sent;
  do {
    sent = ::sendfile(socketFd, fileFd, &position, count);
  } while (sent < 0 && errno == EINTR);
  if (sent >= 0) return {static_cast<std::size_t>(sent), false, {}};
  if (errno == EINVAL || errno == ENOSYS) return copyThroughMemory(socketFd, fileFd, offset, count);
  return failure(errno);
}

}  // namespace varnel::platform
