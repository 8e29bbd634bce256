#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "pkg/server/request_handler.hpp"

namespace varnel::server {

// Serves one accepted connection until either side ends it: requests one
// after another (pipelined ones included), each answered by handler or
// rejected before it. handler must outlive the connection.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                             const RequestHandler* handler);

}  // namespace varnel::server
