/*
 * Takes identity and time from a single stat or lstat call, so both describe the same node.
 */
#include <sys/stat.h>

#include <cerrno>

#include "pkg/platform/node_appearance.hpp"
#include "pkg/platform/node_appearance_detail.hpp"

namespace varnel::platform::detail {

Result<NodeAppearance> statusOf(const std::string& path, bool follow) {
  struct stat status;
  if ((follow ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) != 0) {
    return Error::fromErrno("stat " + path, errno);
  }
  NodeAppearance result;
  result.identity = fileIdentity(status);
  // Zero in both parts means no birth time; a change time of 12 s and 345,000,000 ns then gives
  // 12345.
  const bool born = status.st_birthtimespec.tv_sec != 0 || status.st_birthtimespec.tv_nsec != 0;
  const auto& time = born ? status.st_birthtimespec : status.st_ctimespec;
  result.appearedMillis = toMillis(time.tv_sec, time.tv_nsec);
  return result;
}

}  // namespace varnel::platform::detail
