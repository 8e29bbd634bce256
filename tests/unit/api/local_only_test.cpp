#include "pkg/api/local_only.hpp"

#include <gtest/gtest.h>

#include "pkg/server/peer_address.hpp"

namespace varnel::api {
namespace {

// Each address goes through the server's own formatting first, as a request
// carries it.
TEST(IsLoopbackPeer, AcceptsOnlyLoopbackRanges) {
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
    const auto text =
        server::formatPeerAddress(ip::tcp::endpoint(ip::make_address(address), 40000));
    EXPECT_EQ(isLoopbackPeer(text), loopback) << text;
  }
}

TEST(IsLoopbackPeer, RefusesWhatDoesNotParse) {
  for (const char* text : {"", "127.0.0.1", "[::1", "::1", "localhost:80", "127.0.0.1x:80",
                           "[127.0.0.1]:80", ":80", "127.0.0.1 :80", "[::1%lo]:80"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(isLoopbackPeer(text));
  }
  EXPECT_FALSE(isLoopbackPeer("::ffff:127.0.0.1:80"));  // IPv6 without its brackets
  EXPECT_TRUE(isLoopbackPeer("[::ffff:127.0.0.1]:1"));
}

}  // namespace
}  // namespace varnel::api
