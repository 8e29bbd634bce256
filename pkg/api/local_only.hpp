#pragma once

#include <string_view>

#include "pkg/server/request.hpp"

namespace varnel::api {

// The error of a reply refused because the request did not come from this
// machine's own page.
inline constexpr const char* kLocalOnlyError = "仅限本机访问";

// Whether the peer, "host:port" as the server formats it ("127.0.0.1:5000",
// "[::1]:5000"), is a loopback address: 127.0.0.0/8, ::1 or an IPv4-mapped
// ::ffff:127.0.0.0/104. Anything that does not parse is not.
[[nodiscard]] bool isLoopbackPeer(std::string_view remoteAddress);

// Whether a Host field names this machine as the page does: localhost,
// 127.0.0.1 or [::1], bare or with the service's port. A page that a DNS
// rebinding attack brings to the loopback address still sends its own host
// name, and is refused.
[[nodiscard]] bool isLocalHostField(std::string_view host);

// Both: the request came over loopback, from a page of this service.
[[nodiscard]] bool isLocalRequest(const server::Request& r);

}  // namespace varnel::api
