#include "pkg/platform/tcp_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace varnel::platform {

namespace {

bool setInt(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

bool enableTcpKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count) {
  bool ok = setInt(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
#if defined(__APPLE__)
  // macOS names the idle time TCP_KEEPALIVE.
  ok = setInt(fd, IPPROTO_TCP, TCP_KEEPALIVE, idleSeconds) && ok;
#else
  ok = setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, idleSeconds) && ok;
#endif
  ok = setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, intervalSeconds) && ok;
  ok = setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, count) && ok;
  return ok;
}

}  // namespace varnel::platform
