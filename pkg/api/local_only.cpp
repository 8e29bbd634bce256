#include "pkg/api/local_only.hpp"

#include <charconv>
#include <string>

#include "pkg/api/envelope.hpp"
#include "pkg/base/text.hpp"

namespace varnel::api {

namespace {

// The host names this machine's page is reached by, as the Host field and an
// origin write them.
constexpr std::string_view kLocalHosts[] = {"localhost", "127.0.0.1", "[::1]"};

// Removes ":port" from the end of host when it is the service's port, as its
// decimal digits.
std::string_view withoutServicePort(std::string_view host, std::uint16_t servicePort) {
  char digits[8];
  const auto end = std::to_chars(digits, digits + sizeof digits, servicePort).ptr;
  const std::string_view port(digits, static_cast<std::size_t>(end - digits));
  if (host.size() > port.size() && host.ends_with(port) &&
      host[host.size() - port.size() - 1] == ':') {
    host.remove_suffix(port.size() + 1);
  }
  return host;
}

// An origin (RFC 6454) of the service's own page: "http://localhost:19527",
// "http://127.0.0.1:19527" or "http://[::1]:19527". Browsers serialize it in
// lower case.
bool isServiceOrigin(std::string_view origin, std::uint16_t servicePort) {
  if (!origin.starts_with("http://")) return false;
  origin.remove_prefix(7);
  const std::string_view host = withoutServicePort(origin, servicePort);
  if (host.size() == origin.size()) return false;  // the port is required
  for (const auto local : kLocalHosts) {
    if (host == local) return true;
  }
  return false;
}

bool fromServicePage(const http::Request& r, std::uint16_t servicePort) {
  bool own = true;
  r.headers.forEach([&](std::string_view name, std::string_view value) {
    if (equalsIgnoreCase(name, "Origin")) {
      own = own && isServiceOrigin(value, servicePort);
    } else if (equalsIgnoreCase(name, "Sec-Fetch-Site")) {
      own = own && (value == "same-origin" || value == "none");
    }
  });
  return own;
}

}  // namespace

bool isLocalHostField(std::string_view host, std::uint16_t servicePort) {
  host = withoutServicePort(host, servicePort);
  // Host names compare case-insensitively (RFC 3986 section 3.2.2).
  return equalsIgnoreCase(host, kLocalHosts[0]) || host == kLocalHosts[1] || host == kLocalHosts[2];
}

LocalRefusal localRefusalOf(const http::Request& r, std::uint16_t servicePort) {
  if (!r.fromLoopback()) return LocalRefusal::kNotLocal;
  // An absolute-form target names the host; Host is then ignored (RFC 9112
  // section 3.2.2).
  const std::optional<std::string_view> host =
      r.targetAuthority ? std::optional<std::string_view>(*r.targetAuthority)
                        : r.headers.get("Host");
  if (!host || !isLocalHostField(*host, servicePort)) return LocalRefusal::kNotLocal;
  if (!fromServicePage(r, servicePort)) return LocalRefusal::kNotLocal;
  if (r.method != "GET" && r.method != "HEAD") return LocalRefusal::kMethod;
  return LocalRefusal::kNone;
}

bool admitLocalOnly(const http::Request& r, http::Response& w, std::uint16_t servicePort) {
  switch (localRefusalOf(r, servicePort)) {
    case LocalRefusal::kNone:
      return true;
    case LocalRefusal::kNotLocal:
      w.status = 403;
      writeJSON(w, failureResponse(kLocalOnlyError), ReaderOrigin::kSameOnly);
      return false;
    case LocalRefusal::kMethod:
      w.status = 405;
      // A 405 names the methods that the target supports (RFC 9110 section
      // 15.5.6).
      w.headers.set("Allow", "GET, HEAD");
      writeJSON(w, failureResponse(kMethodNotAllowedError), ReaderOrigin::kSameOnly);
      return false;
  }
  return false;
}

}  // namespace varnel::api
