#pragma once

namespace varnel::platform {

// Flags for send(2) that keep a write to a connection the peer has closed
// from raising SIGPIPE: MSG_NOSIGNAL, which Linux and macOS's SDK both define.
extern const int kSendNoSignal;

// Marks the socket so that writes to a closed peer report EPIPE instead of
// raising SIGPIPE where the system has such a socket option (macOS
// SO_NOSIGPIPE), for the calls that take no flags, such as macOS's sendfile;
// elsewhere kSendNoSignal does that job per call.
void suppressSigpipe(int fd);

}  // namespace varnel::platform
