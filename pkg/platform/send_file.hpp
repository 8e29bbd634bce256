#pragma once

#include <cstddef>
#include <cstdint>

namespace varnel::platform {

struct SendFileResult {
  std::size_t sent = 0;  // bytes that reached the socket, also on error
  int error = 0;         // errno; EAGAIN/EWOULDBLOCK when the socket is full
};

// Sends up to count bytes of fileFd, starting at offset, to the non-blocking
// socket socketFd, without moving the file's own position. Uses the kernel's
// sendfile where there is one; otherwise (or when the file cannot be used
// with it) reads and writes 64 KiB at a time. A write to a closed peer gives
// EPIPE; Linux sendfile also raises SIGPIPE then, which
// ignoreProcessSignals() must have set to be ignored.
// EINTR asks for a retry. sent == 0 with error == 0 means the file ended early.
SendFileResult sendFile(int socketFd, int fileFd, std::uint64_t offset, std::size_t count);

// The send() flag that asks the kernel to hold data back because more will
// follow at once (MSG_MORE on Linux); 0 where the platform has none.
[[nodiscard]] int moreDataFollowsFlag();

}  // namespace varnel::platform
