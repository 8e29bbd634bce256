#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

namespace varnel::server {

// "host:port" of a peer for log lines and Request::remoteAddress: IPv4 and
// IPv4-mapped IPv6 addresses as plain dotted quads ("127.0.0.1:5000"), other
// IPv6 addresses in brackets ("[::1]:5000").
[[nodiscard]] std::string formatPeerAddress(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace varnel::server
