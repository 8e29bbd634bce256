#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/server/request_handler.hpp"

namespace varnel::server {

class ConnectionRegistry;

// Which addresses of the machine the server listens on.
enum class ListenScope {
  // One socket on every address, IPv4 and IPv6: reachable from the network.
  kEveryAddress,
  // 127.0.0.1 and ::1 alone, one socket each: only this machine's programs
  // can connect. Where the system has no IPv6, 127.0.0.1 alone.
  kLoopback,
};

// The HTTP/1.1 server: the listening sockets of its scope, one coroutine per
// connection, no time-outs.
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& ioc, std::uint16_t port, RequestHandler handler,
             ListenScope scope = ListenScope::kEveryAddress);

  // Opens, binds and listens. The message of a failure reads like
  // "listen tcp :19527: bind: address already in use", with the address
  // for a loopback socket ("listen tcp [::1]:19527: ...").
  [[nodiscard]] Error listen();

  // Accepts and serves until accepting fails for good on any socket; returns
  // that failure. Temporary accept failures are logged and retried with a
  // back-off.
  boost::asio::awaitable<Error> run();

 private:
  using Acceptor = boost::asio::ip::tcp::acceptor;

  [[nodiscard]] Error listenOnEveryAddress();
  [[nodiscard]] Error listenOnLoopback();
  // Opens (in endpoint's family), binds and listens one socket, appended to
  // acceptors_ when all went well. label is the address in failure messages.
  [[nodiscard]] Error openListener(const boost::asio::ip::tcp::endpoint& endpoint,
                                   const std::string& label);
  void closeAll();
  // Accepts on one socket while room is made for each connection; room is
  // waited for on room, which is woken when a connection ends.
  boost::asio::awaitable<Error> acceptLoop(Acceptor& acceptor,
                                           std::shared_ptr<boost::asio::steady_timer> room);

  boost::asio::io_context& ioc_;
  std::uint16_t port_;
  RequestHandler handler_;
  ListenScope scope_;
  std::vector<Acceptor> acceptors_;
  std::shared_ptr<ConnectionRegistry> registry_;
};

}  // namespace varnel::server
