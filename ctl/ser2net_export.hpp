#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/export_names.hpp"

namespace varnel::ctl {

struct Ser2netOptions {
  std::string address = "127.0.0.1";  // where ser2net listens
  int baud = 115200;
};

// Whether ser2net can listen on address as it is written into the file: an
// IPv4 or IPv6 address, or a host name (letters, digits, '-' and '.').
[[nodiscard]] bool isListenAddress(std::string_view address);

// Whether address is this machine's own loopback: 127.x.x.x, ::1 or localhost.
[[nodiscard]] bool isLoopbackAddress(std::string_view address);

// ser2net 4's YAML for the ports (TCP ports assigned): one connection each,
// telnet with RFC 2217 so that a client sets the line's speed itself, on
// address; ports whose path is not the by-id link have a comment line above
// them saying why. With no ports, the header and comments alone.
[[nodiscard]] std::string ser2netFile(const std::vector<ExportPort>& ports,
                                      const Ser2netOptions& options);

}  // namespace varnel::ctl
