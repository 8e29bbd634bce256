#include "pkg/api/local_only.hpp"

#include <arpa/inet.h>

#include <array>
#include <string>

#include "pkg/base/text.hpp"

namespace varnel::api {

namespace {

constexpr std::string_view kServicePort = ":19527";

bool isLoopbackV4(const unsigned char* bytes) { return bytes[0] == 127; }

}  // namespace

bool isLoopbackPeer(std::string_view remoteAddress) {
  // IPv6 addresses come in brackets, anything else is IPv4.
  const bool v6 = remoteAddress.starts_with('[');
  const auto hostEnd = v6 ? remoteAddress.find("]:") : remoteAddress.rfind(':');
  if (hostEnd == std::string_view::npos) return false;
  const std::string host(remoteAddress.substr(v6 ? 1 : 0, hostEnd - (v6 ? 1 : 0)));
  std::array<unsigned char, 16> bytes{};
  if (!v6) {
    return ::inet_pton(AF_INET, host.c_str(), bytes.data()) == 1 && isLoopbackV4(bytes.data());
  }
  if (::inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1) return false;
  constexpr std::array<unsigned char, 16> kLoopbackV6{0, 0, 0, 0, 0, 0, 0, 0,
                                                      0, 0, 0, 0, 0, 0, 0, 1};
  if (bytes == kLoopbackV6) return true;
  // ::ffff:a.b.c.d, an IPv4 peer on a dual-stack socket (RFC 4291 section 2.5.5.2).
  for (std::size_t i = 0; i < 10; ++i) {
    if (bytes[i] != 0) return false;
  }
  return bytes[10] == 0xff && bytes[11] == 0xff && isLoopbackV4(bytes.data() + 12);
}

bool isLocalHostField(std::string_view host) {
  if (host.ends_with(kServicePort)) host.remove_suffix(kServicePort.size());
  // Host names compare case-insensitively (RFC 3986 section 3.2.2).
  return equalsIgnoreCase(host, "localhost") || host == "127.0.0.1" || host == "[::1]";
}

bool isLocalRequest(const server::Request& r) {
  if (!isLoopbackPeer(r.remoteAddress)) return false;
  const auto host = r.headers.get("Host");
  return host && isLocalHostField(*host);
}

}  // namespace varnel::api
