#pragma once

#include <string>
#include <unordered_set>
#include <vector>

#include "pkg/platform/file_identity.hpp"

namespace varnel::platform {

using FileIdentitySet = std::unordered_set<FileIdentity, FileIdentityHash>;

// One process that has one of the files open.
struct FileHolder {
  FileIdentity file;
  int pid = 0;
  std::string command;  // the process name only: never its arguments or environment
};

struct FileHolderScan {
  std::vector<FileHolder> holders;  // one per process and file, in no particular order
  // False when some process could not be inspected (another user's, without
  // the privilege to look), so that holders may be missing.
  bool complete = true;
};

// The processes that have any of files open, matched by identity rather than
// by path text, so that a file is found under any mount. Each process's open
// descriptors are read once and looked up in files; the files themselves are
// never opened. A process that ends during the scan is left out; one that
// may not be inspected clears complete. Neither is an error. Without files to
// look for nothing is read.
// Linux reads /proc/<pid>/fd and /proc/<pid>/comm, on two threads when there
// are many processes; macOS uses libproc.
[[nodiscard]] FileHolderScan findFileHolders(const FileIdentitySet& files);

}  // namespace varnel::platform
