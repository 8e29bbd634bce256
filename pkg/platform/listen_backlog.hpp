#pragma once

#include <optional>

namespace varnel::platform {

// The backlog for listen(2): the system's somaxconn (Linux
// /proc/sys/net/core/somaxconn, macOS kern.ipc.somaxconn), see clampBacklog.
[[nodiscard]] int listenBacklog();

// The system's somaxconn, or nothing when it cannot be read.
[[nodiscard]] std::optional<long long> somaxconn();

// 128 when the setting could not be read or is zero, otherwise the setting
// capped at 65535 (the kernels keep the backlog in 16 bits).
[[nodiscard]] int clampBacklog(std::optional<long long> somaxconn);

}  // namespace varnel::platform
