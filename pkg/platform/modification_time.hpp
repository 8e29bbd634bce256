#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace varnel::platform {

// A modification time as the file system reports it. The epoch itself is
// taken to mean "not known": file systems and archives leave it there when
// they have no time to give.
struct FileTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  [[nodiscard]] bool unknown() const { return seconds == 0 && nanoseconds == 0; }
};

// The modification time in a stat result; macOS and Linux name the field
// differently.
[[nodiscard]] FileTime modificationTime(const struct stat& st);

}  // namespace varnel::platform
