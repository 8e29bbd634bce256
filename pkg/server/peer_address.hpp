#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <string>

#include "pkg/http/peer.hpp"

namespace varnel::server {

// "host:port" of a peer for log lines and Peer::text: IPv4 and
// IPv4-mapped IPv6 addresses as plain dotted quads ("127.0.0.1:5000"), other
// IPv6 addresses in brackets ("[::1]:5000").
[[nodiscard]] std::string formatPeerAddress(const boost::asio::ip::tcp::endpoint& peer);

// The peer as requests carry it: its text, and whether it is on this machine,
// decided once here from the address rather than from the text.
[[nodiscard]] http::Peer peerOf(const boost::asio::ip::tcp::endpoint& peer);

}  // namespace varnel::server
