#include "pkg/server/peer_address.hpp"

#include <gtest/gtest.h>

namespace varnel::server {
namespace {

TEST(FormatPeerAddress, ShowsMappedIpv4PlainAndIpv6InBrackets) {
  namespace ip = boost::asio::ip;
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

}  // namespace
}  // namespace varnel::server
