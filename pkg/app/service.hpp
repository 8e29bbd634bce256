#pragma once

#include <cstdint>
#include <string>

#include "pkg/server/http_server.hpp"

namespace varnel::app {

// What tells varnel and varneld apart; everything else they share.
struct ServiceSettings {
  server::ListenScope scope = server::ListenScope::kEveryAddress;
  // Whether the user's browser is sent to the page once the banner is out.
  bool opensBrowser = false;
  // The directory whose files are served under "/".
  std::string webRoot = "web";
  // Printed to standard output as it stands, before the port is bound.
  std::string banner;
};

// The port the service listens on, and the browser's page is on.
inline constexpr std::uint16_t kServicePort = 19527;

// "http://localhost:19527".
[[nodiscard]] std::string serviceAddress();

// Builds the router and the server, prints the banner, opens the browser if
// asked, and runs until SIGINT or SIGTERM (the shutdown line, 0) or until the
// server can no longer serve (the failure line, 1). Returns the exit status.
[[nodiscard]] int runService(const ServiceSettings& settings);

}  // namespace varnel::app
