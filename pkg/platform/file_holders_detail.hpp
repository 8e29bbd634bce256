#pragma once

#include <cerrno>
#include <vector>

#include "pkg/platform/file_identity.hpp"

// What the Linux and the macOS holder scans share.
namespace varnel::platform::detail {

// Whether errno says the process may not be looked at, as opposed to gone.
inline bool deniedError(int errnum) { return errnum == EACCES || errnum == EPERM; }

inline void addOnce(std::vector<FileIdentity>& found, const FileIdentity& id) {
  for (const auto& seen : found) {
    if (seen == id) return;
  }
  found.push_back(id);
}

}  // namespace varnel::platform::detail
