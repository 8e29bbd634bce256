#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace varnel::platform {

struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// The modification time in a stat result; macOS and Linux name the field
// differently.
[[nodiscard]] FileTime modificationTime(const struct stat& st);

}  // namespace varnel::platform
