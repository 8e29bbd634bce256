#pragma once

#include <cstdint>
#include <optional>

namespace varnel::platform {

// Bytes in a connected TCP socket's send queue, written but not yet
// acknowledged by the peer: it shrinks as the client reads. Nothing when the
// system cannot tell.
[[nodiscard]] std::optional<std::uint64_t> sendQueueBytes(int fd);

}  // namespace varnel::platform
