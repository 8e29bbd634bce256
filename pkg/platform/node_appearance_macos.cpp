/*
 * Fills an EntryStatus from one lstat call, so a link yields its own identity and time, not its
 * target's.
 */
#include <sys/stat.h>

#include <cerrno>

#include "pkg/platform/node_appearance.hpp"
#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform::detail {

Result<EntryStatus> entryStatus(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return Error::fromErrno("stat " + path, errno);
  EntryStatus result;
  NodeAppearance& node = result.appearance;
  node.identity = fileIdentity(status);
  // One nonzero part is enough: 0 s with 5 ns still counts as a birth time.
  const bool born = status.st_birthtimespec.tv_sec != 0 || status.st_birthtimespec.tv_nsec != 0;
  const auto& time = born ? status.st_birthtimespec : status.st_ctimespec;
  // Cut to whole milliseconds: 12 s and 345678901 ns give 12345.
  node.appearedMillis = toMillis(time.tv_sec, time.tv_nsec);
  result.isLink = S_ISLNK(status.st_mode);
  return result;
}

}  // namespace varnel::platform::detail
