/*
 * Checks the text shown for a peer's address and the test for loopback, both through tables of
 * literal addresses turned into endpoints.
 */
#include "pkg/server/peer_address.hpp"

#include <gtest/gtest.h>

namespace varnel::server {
namespace {

TEST(FormatPeerAddress, ShowsMappedIpv4PlainAndIpv6InBrackets) {
  namespace ip = boost::asio::ip;
  // Brackets keep an IPv6 address apart from the port, as both use colons. A mapped address is
  // shown as the IPv4 one it carries, so it needs none.
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1:54321"},
      {"::ffff:192.168.1.20", "192.168.1.20:54321"},
      {"::1", "[::1]:54321"},
      {"fe80::1", "[fe80::1]:54321"},
  };
  for (const auto& [address, text] : cases) {
    SCOPED_TRACE(address);
    EXPECT_EQ(formatPeerAddress(ip::tcp::endpoint(ip::make_address(address), 54321)), text);
  }
}

TEST(PeerOf, IsLoopbackOnlyForLoopbackRanges) {
  namespace ip = boost::asio::ip;
  const std::pair<const char*, bool> cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.0", true},
      {"127.255.255.255", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"::ffff:127.200.0.9", true},
      {"126.255.255.255", false},
      {"128.0.0.1", false},
      {"0.0.0.0", false},
      {"10.0.0.1", false},
      {"192.168.1.20", false},
      {"::", false},
      {"::2", false},
      {"::ffff:128.0.0.1", false},
      {"::ffff:10.0.0.1", false},
      {"::127.0.0.1", false},      // IPv4-compatible, not mapped
      {"64:ff9b::7f00:1", false},  // NAT64 of 127.0.0.1: another host's doing
      {"fe80::1", false},
      {"2001:db8::1", false},
  };
  for (const auto& [address, loopback] : cases) {
    SCOPED_TRACE(address);
    const ip::tcp::endpoint endpoint(ip::make_address(address), 40000);
    const http::Peer peer = peerOf(endpoint);
    EXPECT_EQ(peer.loopback, loopback);
    // The peer's text must equal the formatter's, whose exact form the test above pins.
    EXPECT_EQ(peer.text, formatPeerAddress(endpoint));
  }
}

}  // namespace
}  // namespace varnel::server
