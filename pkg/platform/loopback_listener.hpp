#pragma once

#include <cstdint>

namespace varnel::platform {

// Whether bind(2) on the wildcard address can succeed while another socket
// already listens on a loopback address at the same port. The BSD rules let
// it through when SO_REUSEADDR is set and both sockets belong to one user, so
// on macOS a second service would start and share the port unnoticed; Linux
// refuses such a bind with EADDRINUSE. On macOS an IPv4 listener on 0.0.0.0
// does not stop the dual-stack bind on [::] either (the two families keep
// separate tables), but it answers on 127.0.0.1, where the check finds it.
#ifdef __APPLE__
inline constexpr bool kWildcardBindIgnoresLoopbackListeners = true;
#else
inline constexpr bool kWildcardBindIgnoresLoopbackListeners = false;
#endif

// True when something accepts TCP connections at 127.0.0.1 or [::1] on port.
// It connects and closes at once; a listener that does not answer within a
// quarter of a second counts as absent.
[[nodiscard]] bool loopbackListenerExists(std::uint16_t port);

}  // namespace varnel::platform
