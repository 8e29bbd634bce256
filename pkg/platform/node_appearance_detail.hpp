#pragma once

#include <cstdint>
#include <string>

#include "pkg/platform/node_appearance.hpp"

// The status call behind nodeAppearance, one per system.
namespace varnel::platform::detail {

inline std::int64_t toMillis(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * 1000 + nanoseconds / 1'000'000;
}

// The status of the directory entry at path itself, a link's own included.
struct EntryStatus {
  NodeAppearance appearance;
  bool isLink = false;
};

// The entry's status without following a link at its end. A failure is
// "stat PATH: no such file or directory", with the system's code.
[[nodiscard]] Result<EntryStatus> entryStatus(const std::string& path);

}  // namespace varnel::platform::detail
