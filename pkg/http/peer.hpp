#pragma once

#include <string>

namespace varnel::http {

// The client at the other end of a connection, as the server knows it from
// the socket's address.
struct Peer {
  // "host:port", for log lines: "127.0.0.1:5000", "[::1]:5000".
  std::string text;
  // Whether the address is a loopback one (127.0.0.0/8, ::1, or an IPv4 one
  // of those mapped into IPv6): the client runs on this machine.
  bool loopback = false;
};

}  // namespace varnel::http
