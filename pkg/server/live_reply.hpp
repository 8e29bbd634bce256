#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>

#include "pkg/http/live_body.hpp"

namespace varnel::server {

// How a live reply stands, for the connection's account: waiting (nothing to
// send, so the connection is as idle as one between requests and may give
// way when descriptors run short), and the bytes taken from the body and
// being written (what the body still holds it counts itself).
using LiveReplyReport = std::function<void(bool waiting, std::uint64_t writingBytes)>;

// Sends a live body after its reply head, as its source makes it ready, until
// the source ends it, the client leaves (noticed while waiting, not only at
// the next write) or the socket is closed from outside. Nothing of what the
// client sends meanwhile is kept. The connection is to be closed afterwards.
boost::asio::awaitable<void> sendLiveBody(boost::asio::ip::tcp::socket& socket,
                                          http::LiveBody& body, const LiveReplyReport& report);

}  // namespace varnel::server
