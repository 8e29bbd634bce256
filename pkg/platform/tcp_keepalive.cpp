#include "pkg/platform/tcp_keepalive.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

namespace varnel::platform {

namespace {

// Sets one option; a refusal is kept in failure unless an earlier one is.
void setInt(int fd, int level, int name, const char* what, int value, Error& failure) {
  if (::setsockopt(fd, level, name, &value, sizeof value) == 0 || failure) return;
  failure = Error::fromErrno(std::string("setsockopt ") + what, errno);
}

}  // namespace

Error enableTcpKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count) {
  Error failure;
  setInt(fd, SOL_SOCKET, SO_KEEPALIVE, "SO_KEEPALIVE", 1, failure);
#if defined(__APPLE__)
  // macOS names the idle time TCP_KEEPALIVE.
  setInt(fd, IPPROTO_TCP, TCP_KEEPALIVE, "TCP_KEEPALIVE", idleSeconds, failure);
#else
  setInt(fd, IPPROTO_TCP, TCP_KEEPIDLE, "TCP_KEEPIDLE", idleSeconds, failure);
#endif
  setInt(fd, IPPROTO_TCP, TCP_KEEPINTVL, "TCP_KEEPINTVL", intervalSeconds, failure);
  setInt(fd, IPPROTO_TCP, TCP_KEEPCNT, "TCP_KEEPCNT", count, failure);
  return failure;
}

}  // namespace varnel::platform
