#include "pkg/platform/loopback_listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

namespace varnel::platform {
namespace {

// A socket bound to a free port of one loopback address, listening or not.
class LoopbackSocket {
 public:
  LoopbackSocket(int family, bool listening) : fd_(::socket(family, SOCK_STREAM, 0)) {
    // Large enough for either address family. Its zeroed port asks bind for a free one.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (family == AF_INET) {
      auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
      v4.sin_family = AF_INET;
      v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof v4;
    } else {
      auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
      v6.sin6_family = AF_INET6;
      v6.sin6_addr = in6addr_loopback;
      length = sizeof v6;
    }
    auto* address = reinterpret_cast<sockaddr*>(&storage);
    // The order matters: getsockname can report the chosen port only after bind, and overwrites
    // storage with it. A failure at any step leaves port_ at 0, and the destructor still closes
    // the descriptor.
    if (fd_ < 0 || ::bind(fd_, address, length) != 0 || ::getsockname(fd_, address, &length) != 0 ||
        (listening && ::listen(fd_, 4) != 0)) {
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(storage).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(storage).sin6_port);
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  // 0 when the socket could not be made, as where the system has no IPv6.
  [[nodiscard]] std::uint16_t port() const { return port_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    // Keeps the destructor from closing the number again after an explicit close, when it may
    // belong to another file. port_ is kept, so the test can still ask about the port.
    fd_ = -1;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

TEST(LoopbackListenerExists, SeesListenersOnEitherLoopbackAddressOnly) {
  for (const int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "127.0.0.1" : "::1");
    LoopbackSocket listener(family, true);
    if (listener.port() == 0) {
      // Only IPv6 may be absent and skipped; without IPv4 the test fails.
      ASSERT_EQ(family, AF_INET6) << "no listener could be made on 127.0.0.1";
      continue;
    }
    EXPECT_TRUE(loopbackListenerExists(listener.port()));
    listener.close();
    EXPECT_FALSE(loopbackListenerExists(listener.port()));

    // Bound but not listening: nothing would answer a browser there.
    LoopbackSocket bound(family, false);
    ASSERT_NE(bound.port(), 0);
    EXPECT_FALSE(loopbackListenerExists(bound.port()));
  }
}

}  // namespace
}  // namespace varnel::platform
