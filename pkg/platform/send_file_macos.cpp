#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>

#include "pkg/platform/send_file.hpp"
#include "pkg/platform/send_file_detail.hpp"

namespace varnel::platform {

using detail::copyThroughMemory;
using detail::failure;

SendFileResult sendFile(int socketFd, int fileFd, std::uint64_t offset, std::size_t count) {
  // macOS reports a partial transfer through length even when it fails with
  // EAGAIN or EINTR; SO_NOSIGPIPE on the socket keeps SIGPIPE away.
  while (true) {
    off_t length = static_cast<off_t>(count);
    const int rc = ::sendfile(fileFd, socketFd, static_cast<off_t>(offset), &length, nullptr, 0);
    if (rc == 0) return {static_cast<std::size_t>(length), false, {}};
    const int error = errno;
    if (error == EAGAIN || error == EINTR) {
      if (length > 0) return {static_cast<std::size_t>(length), false, {}};
      if (error == EINTR) continue;
      return failure(error);
    }
    if (error == ENOTSUP || error == ENOTSOCK || error == EOPNOTSUPP) {
      return copyThroughMemory(socketFd, fileFd, offset, count);
    }
    return failure(error);
  }
}

}  // namespace varnel::platform
