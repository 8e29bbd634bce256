#pragma once

namespace varnel::platform {

// Switches on TCP keep-alive probes for a connected socket: the first after
// idleSeconds without traffic, then every intervalSeconds, giving up after
// count unanswered probes. Returns false when the system refused a setting.
bool enableTcpKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count);

}  // namespace varnel::platform
