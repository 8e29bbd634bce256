#pragma once

#include "pkg/base/error.hpp"

namespace varnel::platform {

// Switches on TCP keep-alive probes for a connected socket: the first after
// idleSeconds without traffic, then every intervalSeconds, giving up after
// count unanswered probes. Every setting is tried; the error names the first
// the system refused ("setsockopt TCP_KEEPCNT: invalid argument").
[[nodiscard]] Error enableTcpKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count);

}  // namespace varnel::platform
