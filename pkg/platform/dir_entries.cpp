#include "pkg/platform/dir_entries.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pkg/base/unique_fd.hpp"

namespace varnel::platform {

Error forEachDirEntry(int fd, const std::function<void(std::string_view, bool)>& visit) {
  // fdopendir takes over the descriptor it is given; the caller keeps fd.
  UniqueFd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!own.valid()) return Error::fromErrno({}, errno);
  DIR* dir = ::fdopendir(own.get());
  if (dir == nullptr) return Error::fromErrno({}, errno);
  static_cast<void>(own.release());  // closedir closes it
  // A duplicate shares the file offset; start from the top whatever the
  // descriptor read before.
  ::rewinddir(dir);
  Error failure;
  while (true) {
    // readdir reports both the end and a failure with nullptr; only errno
    // tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) failure = Error::fromErrno({}, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isDirectory = entry->d_type == DT_DIR;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
      } else {
        isDirectory = S_ISDIR(st.st_mode);
      }
    }
    visit(name, isDirectory);
  }
  ::closedir(dir);
  return failure;
}

}  // namespace varnel::platform
