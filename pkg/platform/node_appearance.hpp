#pragma once

#include <cstdint>
#include <string>

#include "pkg/platform/file_identity.hpp"

namespace varnel::platform {

struct NodeAppearance {
  FileIdentity identity;
  std::int64_t appearedMillis = 0;  // ms since 1970-01-01 00:00:00 UTC
  int error = 0;                    // errno of the status call; 0 on success
};

// When the node at path appeared, and which file it is, from its status alone:
// the node is never opened (opening a serial node raises DTR and RTS, which
// resets many boards, and a tty node may block). The time is the birth time
// where the file system keeps one, else the status change time: macOS devfs
// reports a birth time of 0, and so do some Linux file systems. A symbolic link
// stands for its target; a dangling one for itself.
[[nodiscard]] NodeAppearance nodeAppearance(const std::string& path);

}  // namespace varnel::platform
