/*
 * Copies both parts of the status time, widened to 64 bits; a time of zero thus yields a FileTime
 * whose unknown() is true.
 */
#include "pkg/platform/modification_time.hpp"

namespace varnel::platform {

FileTime modificationTime(const struct stat& st) {
#if defined(__APPLE__)
  return {static_cast<std::int64_t>(st.st_mtimespec.tv_sec),
          static_cast<std::int64_t>(st.st_mtimespec.tv_nsec)};
#else
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int64_t>(st.st_mtim.tv_nsec)};
#endif
}

}  // namespace varnel::platform
