#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <string>

#include "pkg/platform/loopback_listener.hpp"
#include "pkg/server/http_server.hpp"

namespace varnel::server {
namespace {

// Another program's listening socket on a free port of one address.
class Holder {
 public:
  Holder(const char* address, int v6Only) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
    if (inet_pton(AF_INET, address, &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      length = sizeof v4;
    } else if (inet_pton(AF_INET6, address, &v6.sin6_addr) == 1) {
      family = v6.sin6_family = AF_INET6;
      length = sizeof v6;
    } else {
      ADD_FAILURE() << address;
      return;
    }
    fd_ = ::socket(family, SOCK_STREAM, 0);
    const int on = 1;
    auto* bound = reinterpret_cast<sockaddr*>(&storage);
    if (fd_ < 0 || ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        (family == AF_INET6 &&
         ::setsockopt(fd_, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only) != 0) ||
        ::bind(fd_, bound, length) != 0 || ::getsockname(fd_, bound, &length) != 0 ||
        ::listen(fd_, 4) != 0) {
      return;
    }
    port_ = ntohs(family == AF_INET ? v4.sin_port : v6.sin6_port);
  }
  ~Holder() {
    if (fd_ >= 0) ::close(fd_);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  // 0 when it could not be made, as where the system has no IPv6.
  [[nodiscard]] std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Whatever address another program holds the port on, the service does not
// start beside it, sharing the port unnoticed: on macOS the BSD bind rules
// would let the wildcard bind through for a loopback or 0.0.0.0 holder. The
// loopback service does not start beside another program on either loopback
// address, nor beside one on a wildcard address, which answers on them too;
// its failure names the address its bind was refused on.
TEST(HttpServerListen, FailsWhereAnotherProgramHoldsThePort) {
  struct Case {
    const char* address;
    int v6Only;
    ListenScope scope;
    const char* refused;  // the address in the failure, on Linux: none for every address
  };
  const Case cases[] = {
      {"127.0.0.1", 0, ListenScope::kEveryAddress, ""},
      {"::1", 1, ListenScope::kEveryAddress, ""},
      {"0.0.0.0", 0, ListenScope::kEveryAddress, ""},
      {"::", 1, ListenScope::kEveryAddress, ""},
      {"::", 0, ListenScope::kEveryAddress, ""},
      {"127.0.0.1", 0, ListenScope::kLoopback, "127.0.0.1"},
      {"::1", 1, ListenScope::kLoopback, "[::1]"},
      {"0.0.0.0", 0, ListenScope::kLoopback, "127.0.0.1"},
      {"::", 1, ListenScope::kLoopback, "[::1]"},
      {"::", 0, ListenScope::kLoopback, "127.0.0.1"},
  };
  for (const Case& c : cases) {
    const bool loopback = c.scope == ListenScope::kLoopback;
    SCOPED_TRACE(std::string(c.address) + (c.v6Only ? " v6-only" : "") +
                 (loopback ? ", loopback service" : ""));
    const Holder holder(c.address, c.v6Only);
    if (holder.port() == 0) {
      ASSERT_NE(std::string(c.address).find(':'), std::string::npos) << "no IPv4 listener";
      continue;
    }
    boost::asio::io_context ioc;
    HttpServer server(
        ioc, holder.port(), [](const http::Request&, http::Response&) {}, c.scope);
    const Error error = server.listen();
    EXPECT_TRUE(error);
    std::string refused = c.refused;
    if (loopback && platform::kWildcardBindIgnoresLoopbackListeners) refused = "127.0.0.1";
    EXPECT_EQ(error.message(), "listen tcp " + refused + ":" + std::to_string(holder.port()) +
                                   ": bind: address already in use");
  }
}

}  // namespace
}  // namespace varnel::server
