#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "pkg/server/connection_registry.hpp"
#include "pkg/server/request_handler.hpp"

namespace varnel::server {

// Serves one accepted connection until either side ends it: requests one
// after another (pipelined ones included), each answered by handler or
// rejected before it. handler must outlive the connection; the registry may
// close the connection to make room for others. A connection still open when
// the event loop is destroyed leaves the registry then, hence the shared
// ownership.
boost::asio::awaitable<void> serveConnection(boost::asio::ip::tcp::socket socket,
                                             const RequestHandler* handler,
                                             std::shared_ptr<ConnectionRegistry> registry);

}  // namespace varnel::server
