#pragma once

#include <cstdint>
#include <string>

#include "pkg/platform/node_appearance.hpp"

// The status call behind nodeAppearance, one per system.
namespace varnel::platform::detail {

inline std::int64_t toMillis(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * 1000 + nanoseconds / 1'000'000;
}

// stat, or lstat when follow is false.
[[nodiscard]] Result<NodeAppearance> statusOf(const std::string& path, bool follow);

}  // namespace varnel::platform::detail
