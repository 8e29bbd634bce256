#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace varnel::platform {

// Which file a name or an open descriptor stands for: the device of its file
// system and its inode number (st_dev, st_ino). Two names with one identity
// are one file, wherever they are mounted.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity in a file's status. macOS's dev_t is a signed 32-bit number
// and devfs sets its top bit, while libproc reports devices as unsigned 32-bit
// numbers: the device widens through dev_t's unsigned twin, so both agree.
inline FileIdentity fileIdentity(const struct stat& status) {
  return {static_cast<std::make_unsigned_t<dev_t>>(status.st_dev),
          static_cast<std::uint64_t>(status.st_ino)};
}

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& id) const noexcept {
    // Inode numbers vary in their low bits, device numbers barely at all.
    return static_cast<std::size_t>(id.inode * 0x9E3779B97F4A7C15ULL ^ id.device);
  }
};

}  // namespace varnel::platform
