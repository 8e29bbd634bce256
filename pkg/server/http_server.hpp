#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "pkg/base/error.hpp"
#include "pkg/server/request_handler.hpp"

namespace varnel::server {

class ConnectionRegistry;

// The HTTP/1.1 server: one listening socket on every local address, one
// coroutine per connection, no time-outs.
class HttpServer {
 public:
  HttpServer(boost::asio::io_context& ioc, std::uint16_t port, RequestHandler handler);

  // Opens, binds and listens. The message of a failure reads like
  // "listen tcp :19527: bind: address already in use".
  [[nodiscard]] Error listen();

  // Accepts and serves until accepting fails for good; returns that failure.
  // Temporary accept failures are logged and retried with a back-off.
  boost::asio::awaitable<Error> run();

 private:
  boost::asio::io_context& ioc_;
  std::uint16_t port_;
  RequestHandler handler_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::shared_ptr<ConnectionRegistry> registry_;
};

}  // namespace varnel::server
