#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>

#include "pkg/platform/node_appearance.hpp"
#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform::detail {

Result<EntryStatus> entryStatus(const std::string& path) {
  EntryStatus result;
  NodeAppearance& node = result.appearance;
  struct statx status;
  // AT_STATX_DONT_SYNC: a file system mounted over the entry itself answers
  // from what the kernel holds rather than being asked (statx(2)), so that a
  // dead network or FUSE mount there cannot hold the call; the device
  // directory's own file system (devtmpfs, tmpfs) ignores it.
  constexpr int kFlags = AT_SYMLINK_NOFOLLOW | AT_STATX_DONT_SYNC;
  constexpr unsigned kMask = STATX_TYPE | STATX_INO | STATX_CTIME | STATX_BTIME;
  if (::statx(AT_FDCWD, path.c_str(), kFlags, kMask, &status) == 0) {
    node.identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
    const bool born = (status.stx_mask & STATX_BTIME) != 0 &&
                      (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0);
    const auto& time = born ? status.stx_btime : status.stx_ctime;
    node.appearedMillis = toMillis(time.tv_sec, time.tv_nsec);
    result.isLink = S_ISLNK(status.stx_mode);
    return result;
  }
  // A kernel or sandbox without statx: the plain status, which has no birth time.
  if (errno != ENOSYS && errno != EPERM) return Error::fromErrno("stat " + path, errno);
  struct stat plain;
  if (::lstat(path.c_str(), &plain) != 0) return Error::fromErrno("stat " + path, errno);
  node.identity = fileIdentity(plain);
  node.appearedMillis = toMillis(plain.st_ctim.tv_sec, plain.st_ctim.tv_nsec);
  result.isLink = S_ISLNK(plain.st_mode);
  return result;
}

}  // namespace varnel::platform::detail
