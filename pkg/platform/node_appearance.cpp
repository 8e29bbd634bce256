#include "pkg/platform/node_appearance.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#if !defined(__APPLE__)
#include <sys/sysmacros.h>
#endif

#include <cerrno>

namespace varnel::platform {

namespace {

std::int64_t toMillis(std::int64_t seconds, std::int64_t nanoseconds) {
  return seconds * 1000 + nanoseconds / 1'000'000;
}

// stat, or lstat when follow is false.
NodeAppearance statusOf(const std::string& path, bool follow) {
  NodeAppearance result;
#if !defined(__APPLE__)
  struct statx status;
  const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::statx(AT_FDCWD, path.c_str(), flags, STATX_INO | STATX_CTIME | STATX_BTIME, &status) == 0) {
    result.identity = {makedev(status.stx_dev_major, status.stx_dev_minor), status.stx_ino};
    const bool born = (status.stx_mask & STATX_BTIME) != 0 &&
                      (status.stx_btime.tv_sec != 0 || status.stx_btime.tv_nsec != 0);
    const auto& time = born ? status.stx_btime : status.stx_ctime;
    result.appearedMillis = toMillis(time.tv_sec, time.tv_nsec);
    return result;
  }
  // A kernel or sandbox without statx: the plain status, which has no birth time.
  if (errno != ENOSYS && errno != EPERM) {
    result.error = errno;
    return result;
  }
  struct stat plain;
  if ((follow ? ::stat(path.c_str(), &plain) : ::lstat(path.c_str(), &plain)) != 0) {
    result.error = errno;
    return result;
  }
  result.identity = {static_cast<std::uint64_t>(plain.st_dev),
                     static_cast<std::uint64_t>(plain.st_ino)};
  result.appearedMillis = toMillis(plain.st_ctim.tv_sec, plain.st_ctim.tv_nsec);
#else
  struct stat status;
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
    result.error = errno;
    return result;
  }
  // dev_t is signed here, and libproc reports the device unsigned: both
  // through 32 bits, so that a device number with the top bit set matches.
  result.identity = {static_cast<std::uint32_t>(status.st_dev),
                     static_cast<std::uint64_t>(status.st_ino)};
  const bool born = status.st_birthtimespec.tv_sec != 0 || status.st_birthtimespec.tv_nsec != 0;
  const auto& time = born ? status.st_birthtimespec : status.st_ctimespec;
  result.appearedMillis = toMillis(time.tv_sec, time.tv_nsec);
#endif
  return result;
}

}  // namespace

NodeAppearance nodeAppearance(const std::string& path) {
  NodeAppearance followed = statusOf(path, true);
  if (followed.error != ENOENT) return followed;
  return statusOf(path, false);
}

}  // namespace varnel::platform
