#pragma once

#include <cstdint>
#include <string>

#include "pkg/base/result.hpp"
#include "pkg/platform/file_identity.hpp"

namespace varnel::platform {

struct NodeAppearance {
  FileIdentity identity;
  std::int64_t appearedMillis = 0;  // ms since 1970-01-01 00:00:00 UTC
  // The node is a link that leads out of its directory (see linkTargetEntry):
  // identity and time are the link's own, and which file it reaches is not
  // known.
  bool leadsOut = false;
};

// When the node at path appeared, and which file it is, from its status alone:
// the node is never opened (opening a serial node raises DTR and RTS, which
// resets many boards, and a tty node may block). The time is the birth time
// where the file system keeps one, else the status change time: macOS devfs
// reports a birth time of 0, and so do some Linux file systems.
//
// A symbolic link stands for the entry of the node's own directory it leads
// to, through at most a few links more. Nothing outside that directory is
// looked at, not even to learn whether it exists: a status call there lasts
// as long as that file system takes to answer, and a network or FUSE mount
// that has stopped answering never does (once the FUSE server has read a
// request, the kernel waits for its answer through every signal, SIGKILL
// included: fs/fuse/dev.c, request_wait_answer). A link leading out, a
// dangling one and a loop stand for themselves.
// A failure is the status call's, "stat PATH: no such file or directory",
// with the system's code.
[[nodiscard]] Result<NodeAppearance> nodeAppearance(const std::string& path);

}  // namespace varnel::platform
