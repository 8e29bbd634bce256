/*
 * Takes identity and time from statx, which can report a birth time, and falls back to stat or
 * lstat where statx is absent or not permitted.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "pkg/platform/node_appearance.hpp"
#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform::detail {

Result<NodeAppearance> statusOf(const std::string& path, bool follow) {
  NodeAppearance result;
  struct statx status;
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_INO | STATX_CTIME | STATX_BTIME, &status) == 0) {
    // statx reports the device in two halves; makedev joins them into the form of st_dev, so this
    // identity equals the one fileIdentity gives.
    result.identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
    // The mask says whether a birth time was supplied, and a supplied zero still counts as none.
    // With no birth time and a change time of 5 s and 20,000,000 ns, the result is 5020.
    const bool born = (status.stx_mask & STATX_BTIME) != 0 &&
                      (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0);
    const auto& time = born ? status.stx_btime : status.stx_ctime;
    result.appearedMillis = toMillis(time.tv_sec, time.tv_nsec);
    return result;
  }
  // A kernel or sandbox without statx: the plain status, which has no birth time.
  if (errno != ENOSYS && errno != EPERM) return Error::fromErrno("stat " + path, errno);
  struct stat plain;
  if ((follow ? ::stat(path.c_str(), &plain) : ::lstat(path.c_str(), &plain)) != 0) {
    return Error::fromErrno("stat " + path, errno);
  }
  result.identity = fileIdentity(plain);
  result.appearedMillis = toMillis(plain.st_ctim.tv_sec, plain.st_ctim.tv_nsec);
  return result;
}

}  // namespace varnel::platform::detail
