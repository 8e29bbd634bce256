#include "pkg/platform/send_file.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "pkg/platform/no_sigpipe.hpp"

#if defined(__linux__)
#include <sys/sendfile.h>
#endif

namespace varnel::platform {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

// What a failed call's errno means for the caller.
SendFileResult failure(int errnum) {
  if (errnum == EAGAIN || errnum == EWOULDBLOCK) return {0, true, {}};
  return {0, false, std::error_code(errnum, std::generic_category())};
}

SendFileResult copyThroughMemory(int socketFd, int fileFd, std::uint64_t offset,
                                 std::size_t count) {
  std::array<char, kCopyChunk> chunk;
  const std::size_t want = std::min(count, chunk.size());
  ssize_t got;
  do {
    got = ::pread(fileFd, chunk.data(), want, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure(errno);
  if (got == 0) return {};
  ssize_t sent;
  do {
    sent = ::send(socketFd, chunk.data(), static_cast<std::size_t>(got), kSendNoSignal);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return failure(errno);
  return {static_cast<std::size_t>(sent), false, {}};
}

}  // namespace

SendFileResult sendFile(int socketFd, int fileFd, std::uint64_t offset, std::size_t count) {
#if defined(__linux__)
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
#elif defined(__APPLE__)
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
#else
  return copyThroughMemory(socketFd, fileFd, offset, count);
#endif
}

int moreDataFollowsFlag() {
#ifdef MSG_MORE
  return MSG_MORE;
#else
  return 0;
#endif
}

}  // namespace varnel::platform
