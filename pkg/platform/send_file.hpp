#pragma once

#include <cstddef>
#include <cstdint>
#include <system_error>

namespace varnel::platform {

// How one sendFile call ended: bytes sent, or the socket full, or a failure.
struct SendFileResult {
  std::size_t sent = 0;     // bytes that reached the socket
  bool socketFull = false;  // nothing sent: wait until the socket is writable
  std::error_code error;    // nothing sent: the read or the write failed
};

// Sends up to count bytes of fileFd, starting at offset, to the non-blocking
// socket socketFd, without moving the file's own position. Uses the kernel's
// sendfile where there is one; otherwise (or when the file cannot be used
// with it) reads and writes 64 KiB at a time. A write to a closed peer gives
// EPIPE; Linux sendfile also raises SIGPIPE then, which
// ignoreProcessSignals() must have set to be ignored.
// An interrupted call is retried. Nothing sent, with the socket not full and
// no error, means the file ended early.
[[nodiscard]] SendFileResult sendFile(int socketFd, int fileFd, std::uint64_t offset,
                                      std::size_t count);

// The send() flag that asks the kernel to hold data back because more will
// follow at once (MSG_MORE on Linux); 0 where the platform has none.
[[nodiscard]] int moreDataFollowsFlag();

}  // namespace varnel::platform
