#include "pkg/server/http_server.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "pkg/base/log.hpp"
#include "pkg/platform/listen_backlog.hpp"
#include "pkg/platform/loopback_listener.hpp"
#include "pkg/platform/no_sigpipe.hpp"
#include "pkg/platform/tcp_keepalive.hpp"
#include "pkg/server/accept_backoff.hpp"
#include "pkg/server/as_tuple.hpp"
#include "pkg/server/connection.hpp"
#include "pkg/server/connection_registry.hpp"
#include "pkg/server/peer_address.hpp"

namespace varnel::server {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr int kKeepAliveSeconds = 15;
constexpr int kKeepAliveProbes = 9;
// The kernel's send buffer for each connection, fixed: left to itself, Linux
// grows it to 4 MiB for a client that does not read, memory of the whole
// machine. The smallest size measured that keeps a local client's large
// download at full speed, alone or among many (bench/send_buffer_bench.sh).
constexpr int kSendBufferBytes = 128 * 1024;

// Prepares an accepted connection. Failures are ignored: the connection still
// works without these settings.
void configureConnection(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::send_buffer_size(kSendBufferBytes), ignored);
  static_cast<void>(platform::enableTcpKeepAlive(socket.native_handle(), kKeepAliveSeconds,
                                                 kKeepAliveSeconds, kKeepAliveProbes));
  platform::suppressSigpipe(socket.native_handle());
}

}  // namespace

HttpServer::HttpServer(asio::io_context& ioc, std::uint16_t port, RequestHandler handler)
    : ioc_(ioc),
      port_(port),
      handler_(std::move(handler)),
      acceptor_(ioc),
      registry_(std::make_shared<ConnectionRegistry>()) {}

Error HttpServer::listen() {
  boost::system::error_code ec;
  auto failure = [&](const char* syscall) {
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    return Error::fromCode("listen tcp :" + std::to_string(port_) + ": " + syscall, ec);
  };

  // One IPv6 socket that also takes IPv4 connections as mapped addresses;
  // an IPv4 socket where the system has no IPv6 or no mapping.
  tcp::endpoint endpoint(tcp::v6(), port_);
  acceptor_.open(tcp::v6(), ec);
  if (!ec) {
    acceptor_.set_option(asio::ip::v6_only(false), ec);
    if (ec) acceptor_.close(ec);
  }
  if (!acceptor_.is_open()) {
    endpoint = tcp::endpoint(tcp::v4(), port_);
    acceptor_.open(tcp::v4(), ec);
    if (ec) return failure("socket");
  }
  // Before bind, so a restarted service can take the port while connections
  // of the previous run are still in TIME_WAIT.
  acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (ec) return failure("setsockopt");
  if (platform::kWildcardBindIgnoresLoopbackListeners && platform::loopbackListenerExists(port_)) {
    ec = std::make_error_code(std::errc::address_in_use);
    return failure("bind");
  }
  acceptor_.bind(endpoint, ec);
  if (ec) return failure("bind");
  acceptor_.listen(platform::listenBacklog(), ec);
  if (ec) return failure("listen");
  return {};
}

asio::awaitable<Error> HttpServer::run() {
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor_.local_endpoint(ec);
  const std::string context = "accept tcp " + formatPeerAddress(local) + ": accept";
  AcceptBackoff backoff;
  // Made here rather than when accepting fails: its service is set up on
  // first use, and by then the process may be out of descriptors.
  asio::steady_timer pause(ioc_);
  registry_->startAccepting(acceptor_.native_handle(), Connection::restingBytes());
  // Woken when a connection ends, while accepting waits for room. Connections
  // may end after this loop, as the event loop is destroyed.
  const auto room = std::make_shared<asio::steady_timer>(ioc_);
  registry_->onRoom([weakRoom = std::weak_ptr<asio::steady_timer>(room)] {
    if (const auto waiting = weakRoom.lock()) waiting->cancel();
  });
  while (true) {
    // Room is made before accepting, never by closing a client that has just
    // come: without room, the next one waits in the backlog.
    if (!registry_->makeRoomForConnection()) {
      room->expires_after(backoff.next());
      auto [waitError] = co_await room->async_wait(kAsTuple);
      (void)waitError;  // woken early: a connection ended
      continue;
    }
    auto [acceptError, socket] = co_await acceptor_.async_accept(kAsTuple);
    if (acceptError) {
      const bool temporary = acceptError.category() == boost::system::system_category() &&
                             isTemporaryAcceptError(acceptError.value());
      if (!temporary) co_return Error::fromCode(context, acceptError);
      // Out of descriptors all the same, with idle connections open: the one
      // silent longest makes room at once.
      const bool outOfDescriptors =
          temporary && (acceptError.value() == EMFILE || acceptError.value() == ENFILE);
      if (outOfDescriptors && registry_->stopStalestIdle()) continue;
      const auto delay = backoff.next();
      logLine("http: Accept error: " + Error::fromCode(context, acceptError).message() +
              "; retrying in " + formatDuration(delay));
      pause.expires_after(delay);
      auto [waitError] = co_await pause.async_wait(kAsTuple);
      (void)waitError;  // the pause ends either way; the loop is destroyed with it
      continue;
    }
    backoff.reset();
    configureConnection(socket);
    serveConnection(std::move(socket), &handler_, registry_);
  }
}

}  // namespace varnel::server
