#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "ctl/http_reply.hpp"

namespace varnel::ctl {

inline constexpr unsigned short kServicePort = 19527;

struct ServiceAnswer {
  enum class State {
    kNotRunning,  // nothing listens on the port
    kAnswered,    // reply holds the service's answer
    kFailed,      // something listens but gave no usable reply; failure says what
  };
  State state = State::kNotRunning;
  HttpReply reply;
  std::string failure;
};

// The most a reply of the service may take: /api/scan for the 50,000 nodes
// the black-box suite lists takes 14 MB. Anything may listen on the port, so
// nothing it sends is held past this.
inline constexpr std::size_t kReplyLimit = std::size_t{16} << 20;

// GET target from the service on 127.0.0.1, as a tool on this machine asks:
// Host "localhost", no Origin, so that the endpoints for this machine alone
// answer. Connecting may take connectMillis and the whole reply replyMillis;
// the reply is read until the service closes, up to kReplyLimit. A failure
// names the port and what was wrong.
[[nodiscard]] ServiceAnswer askService(std::string_view target, int connectMillis = 300,
                                       int replyMillis = 5000);

}  // namespace varnel::ctl
