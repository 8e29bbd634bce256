/*
 * Holds what the platforms' sendFile can share: turning an errno into a result, and copying one
 * chunk with a pread and a send.
 */
#include "pkg/platform/send_file.hpp"

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include "pkg/platform/no_sigpipe.hpp"
#include "pkg/platform/send_file_detail.hpp"

namespace varnel::platform {

namespace {

constexpr std::size_t kCopyChunk = 64 * 1024;

}  // namespace

namespace detail {

SendFileResult failure(int errnum) {
  // POSIX lets these two codes differ, so both are tested.
  if (errnum == EAGAIN || errnum == EWOULDBLOCK) return {0, true, {}};
  return {0, false, std::error_code(errnum, std::generic_category())};
}

SendFileResult copyThroughMemory(int socketFd, int fileFd, std::uint64_t offset,
                                 std::size_t count) {
  std::array<char, kCopyChunk> chunk;
  const std::size_t want = std::min(count, chunk.size());
  ssize_t got;
  do {
    // pread takes the offset as an argument, so the file's own position stays put.
    got = ::pread(fileFd, chunk.data(), want, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  if (got < 0) return failure(errno);
  if (got == 0) return {};
  ssize_t sent;
  do {
    sent = ::send(socketFd, chunk.data(), static_cast<std::size_t>(got), kSendNoSignal);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return failure(errno);
  // The socket may take less than was read: if it takes 20,000 of 65,536 bytes, the rest is
  // discarded, and the caller has to continue from offset + 20,000.
  return {static_cast<std::size_t>(sent), false, {}};
}

}  // namespace detail

int moreDataFollowsFlag() {
#ifdef MSG_MORE
  return MSG_MORE;
#else
  return 0;
#endif
}

}  // namespace varnel::platform
