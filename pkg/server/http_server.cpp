#include "pkg/server/http_server.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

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

HttpServer::HttpServer(asio::io_context& ioc, std::uint16_t port, RequestHandler handler,
                       ListenScope scope)
    : ioc_(ioc),
      port_(port),
      handler_(std::move(handler)),
      scope_(scope),
      registry_(std::make_shared<ConnectionRegistry>()) {}

Error HttpServer::listen() {
  closeAll();
  const std::string firstLabel = scope_ == ListenScope::kLoopback ? "127.0.0.1" : "";
  Error err;
  if (platform::kWildcardBindIgnoresLoopbackListeners && platform::loopbackListenerExists(port_)) {
    // The BSD rules would also let a bind on one loopback address through
    // beside a listener on the wildcard address.
    err = Error::fromCode("listen tcp " + firstLabel + ":" + std::to_string(port_) + ": bind",
                          std::make_error_code(std::errc::address_in_use));
  } else if (scope_ == ListenScope::kLoopback) {
    err = listenOnLoopback();
  } else {
    err = listenOnEveryAddress();
  }
  if (err) closeAll();
  return err;
}

Error HttpServer::listenOnEveryAddress() {
  // One IPv6 socket that also takes IPv4 connections as mapped addresses;
  // an IPv4 socket where the system has no IPv6 or no mapping.
  return openListener(tcp::endpoint(tcp::v6(), port_), "");
}

Error HttpServer::listenOnLoopback() {
  if (Error err =
          openListener(tcp::endpoint(asio::ip::address_v4::loopback(), port_), "127.0.0.1")) {
    return err;
  }
  Error err = openListener(tcp::endpoint(asio::ip::address_v6::loopback(), port_), "[::1]");
  // No IPv6 at all, or none on the loopback interface (ipv6.disable=1,
  // disable_ipv6 on lo): 127.0.0.1 is served alone.
  const int code = err.code().value();
  if (err && (code == EAFNOSUPPORT || code == EADDRNOTAVAIL)) return {};
  return err;
}

Error HttpServer::openListener(const tcp::endpoint& endpoint, const std::string& label) {
  boost::system::error_code ec;
  const std::string context = "listen tcp " + label + ":" + std::to_string(port_) + ": ";
  Acceptor acceptor(ioc_);
  auto failure = [&](const char* syscall) { return Error::fromCode(context + syscall, ec); };

  tcp::endpoint bound = endpoint;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec && endpoint.address().is_v6()) {
    // A wildcard socket takes IPv4 too; a loopback one keeps to ::1.
    acceptor.set_option(asio::ip::v6_only(!endpoint.address().is_unspecified()), ec);
    boost::system::error_code ignored;
    if (ec) acceptor.close(ignored);
  }
  if (!acceptor.is_open()) {
    if (!endpoint.address().is_unspecified()) return failure("socket");
    bound = tcp::endpoint(tcp::v4(), port_);
    acceptor.open(tcp::v4(), ec);
    if (ec) return failure("socket");
  }
  // Before bind, so a restarted service can take the port while connections
  // of the previous run are still in TIME_WAIT.
  acceptor.set_option(Acceptor::reuse_address(true), ec);
  if (ec) return failure("setsockopt");
  acceptor.bind(bound, ec);
  if (ec) return failure("bind");
  acceptor.listen(platform::listenBacklog(), ec);
  if (ec) return failure("listen");
  acceptors_.push_back(std::move(acceptor));
  return {};
}

void HttpServer::closeAll() {
  boost::system::error_code ignored;
  for (Acceptor& acceptor : acceptors_) acceptor.close(ignored);
  acceptors_.clear();
}

asio::awaitable<Error> HttpServer::run() {
  int highestListener = -1;
  for (Acceptor& acceptor : acceptors_) {
    highestListener = std::max(highestListener, static_cast<int>(acceptor.native_handle()));
  }
  registry_->startAccepting(highestListener, Connection::restingBytes(), Connection::idleBytes());
  // Each socket's loop waits for room on its own timer, all woken when a
  // connection ends: on one shared timer, each new wait would cancel the
  // other's, and the two would wake each other for ever.
  std::vector<std::shared_ptr<asio::steady_timer>> rooms;
  for (std::size_t i = 0; i < acceptors_.size(); ++i) {
    rooms.push_back(std::make_shared<asio::steady_timer>(ioc_));
  }
  // Connections may end after the loops, as the event loop is destroyed.
  std::vector<std::weak_ptr<asio::steady_timer>> waiting(rooms.begin(), rooms.end());
  registry_->onRoom([waiting] {
    for (const auto& weakRoom : waiting) {
      if (const auto room = weakRoom.lock()) room->cancel();
    }
  });
  if (acceptors_.empty()) co_return Error("accept: not listening");
  if (acceptors_.size() == 1) co_return co_await acceptLoop(acceptors_[0], rooms[0]);
  // The first loop to fail for good ends both: the other is cancelled.
  using namespace asio::experimental::awaitable_operators;
  const std::variant<Error, Error> first =
      co_await (acceptLoop(acceptors_[0], rooms[0]) || acceptLoop(acceptors_[1], rooms[1]));
  co_return std::visit([](const Error& err) { return err; }, first);
}

asio::awaitable<Error> HttpServer::acceptLoop(Acceptor& acceptor,
                                              std::shared_ptr<asio::steady_timer> room) {
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor.local_endpoint(ec);
  const std::string context = "accept tcp " + formatPeerAddress(local) + ": accept";
  AcceptBackoff backoff;
  // Made here rather than when accepting fails: its service is set up on
  // first use, and by then the process may be out of descriptors.
  asio::steady_timer pause(ioc_);
  while (true) {
    // Room is made before accepting, never by closing a client that has just
    // come: without room, the next one waits in the backlog.
    if (!registry_->makeRoomForConnection()) {
      room->expires_after(backoff.next());
      auto [waitError] = co_await room->async_wait(kAsTuple);
      (void)waitError;  // woken early: a connection ended
      continue;
    }
    auto [acceptError, socket] = co_await acceptor.async_accept(kAsTuple);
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
