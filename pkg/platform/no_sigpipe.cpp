#include "pkg/platform/no_sigpipe.hpp"

#include <sys/socket.h>

namespace varnel::platform {

#if defined(MSG_NOSIGNAL)
const int kSendNoSignal = MSG_NOSIGNAL;
#else
const int kSendNoSignal = 0;
#endif

void suppressSigpipe([[maybe_unused]] int fd) {
#if defined(SO_NOSIGPIPE)
  const int on = 1;
  // Refused, the process-wide SIG_IGN of ignoreProcessSignals() still holds.
  (void)::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
}

}  // namespace varnel::platform
