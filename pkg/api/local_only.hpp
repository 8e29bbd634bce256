#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/http/request.hpp"
#include "pkg/http/response.hpp"

namespace varnel::api {

// The error of a reply refused because the request did not come from this
// machine's own page.
inline constexpr const char* kLocalOnlyError = "仅限本机访问";
// The error of a reply refused for its method.
inline constexpr const char* kMethodNotAllowedError = "不支持的请求方法";

// Whether a Host field (or an absolute-form target's authority) names this
// machine as the page does: localhost, 127.0.0.1 or [::1], bare or with the
// service's port. A page that a DNS rebinding attack brings to the loopback
// address still sends its own host name, and is refused.
[[nodiscard]] bool isLocalHostField(std::string_view host, std::uint16_t servicePort);

// Why a request for an endpoint that tells about this machine is refused
// before any of its work is done, if it is.
enum class LocalRefusal {
  kNone,
  // 403: not over loopback, a host that is not this machine (the target's
  // authority when it has one, else Host), or sent by a browser for a page
  // that is not the service's own: an Origin other than the service's, or a
  // Sec-Fetch-Site other than same-origin or none. Tools that send neither
  // field are not affected.
  kNotLocal,
  // 405: a method other than GET and HEAD.
  kMethod,
};

[[nodiscard]] LocalRefusal localRefusalOf(const http::Request& r, std::uint16_t servicePort);

// Checks r by localRefusalOf and writes the refusal, if any, into w: true
// when the endpoint may go on.
[[nodiscard]] bool admitLocalOnly(const http::Request& r, http::Response& w,
                                  std::uint16_t servicePort);

}  // namespace varnel::api
