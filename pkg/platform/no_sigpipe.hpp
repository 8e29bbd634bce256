#pragma once

namespace varnel::platform {

// Flags for send(2) that keep a write to a connection the peer has closed
// from raising SIGPIPE (Linux: MSG_NOSIGNAL; macOS uses a socket option).
extern const int kSendNoSignal;

// Marks the socket so that writes to a closed peer report EPIPE instead of
// raising SIGPIPE where the system has such a socket option (macOS
// SO_NOSIGPIPE); elsewhere kSendNoSignal does that job per call.
void suppressSigpipe(int fd);

}  // namespace varnel::platform
