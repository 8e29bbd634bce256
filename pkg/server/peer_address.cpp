/*
 * Turns a peer's endpoint into the text and loopback flag that requests carry, unwrapping
 * IPv4-mapped IPv6 addresses for both.
 */
#include "pkg/server/peer_address.hpp"

namespace varnel::server {

std::string formatPeerAddress(const boost::asio::ip::tcp::endpoint& peer) {
  namespace ip = boost::asio::ip;
  const ip::address address = peer.address();
  std::string text;
  // Mapped addresses also pass the plain IPv6 test, so they must be caught first or they would get
  // brackets.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    text = ip::make_address_v4(ip::v4_mapped, address.to_v6()).to_string();
  } else if (address.is_v6()) {
    text.push_back('[');
    text.append(address.to_string());
    text.push_back(']');
  } else {
    text = address.to_string();
  }
  text.push_back(':');
  text.append(std::to_string(peer.port()));
  return text;
}

http::Peer peerOf(const boost::asio::ip::tcp::endpoint& peer) {
  namespace ip = boost::asio::ip;
  const ip::address address = peer.address();
  bool loopback = address.is_loopback();
  // ::ffff:a.b.c.d, an IPv4 peer on a dual-stack socket (RFC 4291 section
  // 2.5.5.2), whose IPv4 address decides.
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    loopback = ip::make_address_v4(ip::v4_mapped, address.to_v6()).is_loopback();
  }
  return {formatPeerAddress(peer), loopback};
}

}  // namespace varnel::server
