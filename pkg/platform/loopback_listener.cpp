#include "pkg/platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/unique_fd.hpp"

namespace varnel::platform {

namespace {

constexpr int kAnswerWithinMs = 250;

// Connects without blocking and waits briefly for the handshake, which on
// loopback the kernel completes at once or refuses at once.
bool accepts(const sockaddr* address, socklen_t length) {
  const UniqueFd probe(::socket(address->sa_family, SOCK_STREAM, 0));
  if (!probe.valid()) return false;
  const int fd = probe.get();
  bool connected = false;
  const int flags = ::fcntl(fd, F_GETFL);
  // Must come before connect, which would otherwise block for as long as the handshake stays
  // unanswered.
  if (flags >= 0 && ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0) {
    if (::connect(fd, address, length) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS) {
      pollfd waiting{fd, POLLOUT, 0};
      int error = 0;
      socklen_t errorLength = sizeof error;
      // poll gives 0 on timeout and -1 on failure, and both count as no listener. A refused
      // connection also wakes poll, so only a pending error of 0 proves that the handshake
      // succeeded.
      connected = ::poll(&waiting, 1, kAnswerWithinMs) == 1 &&
                  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
    }
  }
  return connected;
}

}  // namespace

bool loopbackListenerExists(std::uint16_t port) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  v4.sin_port = htons(port);
  v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (accepts(reinterpret_cast<const sockaddr*>(&v4), sizeof v4)) return true;

  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  v6.sin6_port = htons(port);
  v6.sin6_addr = in6addr_loopback;
  return accepts(reinterpret_cast<const sockaddr*>(&v6), sizeof v6);
}

}  // namespace varnel::platform
