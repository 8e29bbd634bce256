#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/result.hpp"
#include "pkg/platform/file_identity.hpp"

namespace varnel::platform {

struct NodeAppearance {
  FileIdentity identity;
  std::int64_t appearedMillis = 0;  // ms since 1970-01-01 00:00:00 UTC
};

// When the node at path appeared, and which file it is, from its status alone:
// the node is never opened (opening a serial node raises DTR and RTS, which
// resets many boards, and a tty node may block). The time is the birth time
// where the file system keeps one, else the status change time: macOS devfs
// reports a birth time of 0, and so do some Linux file systems. A symbolic link
// stands for its target; a dangling one for itself. A failure is the status
// call's, "stat PATH: no such file or directory", with the system's code.
[[nodiscard]] Result<NodeAppearance> nodeAppearance(const std::string& path);

}  // namespace varnel::platform
