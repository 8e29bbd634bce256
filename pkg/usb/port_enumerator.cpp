#include "pkg/usb/port_enumerator.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

namespace varnel::usb {

namespace {

// "step path: reason".
Error systemError(std::string_view step, const std::string& path, int errnum) {
  const std::string reason = osErrorText(errnum);
  std::string message;
  message.reserve(step.size() + path.size() + reason.size() + 3);
  message.append(step).append(" ").append(path).append(": ").append(reason);
  return Error(std::move(message));
}

bool isSerialNodeName(std::string_view name) {
  return name.starts_with("cu.") || name.starts_with("tty.");
}

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

}  // namespace

Result<std::vector<std::string>> listSerialNodes(const std::string& deviceDir) {
  DIR* dir = opendir(deviceDir.c_str());
  if (dir == nullptr) return systemError("open", deviceDir, errno);
  DirCloser closer(dir);

  // Filtering before sorting yields the same order as sorting the whole
  // listing first, and a device directory holds hundreds of entries of which
  // only a handful are serial nodes.
  std::vector<std::string> paths;
  const std::string prefix = deviceDir + "/";
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      if (errno != 0) return systemError("readdir", deviceDir, errno);
      break;
    }
    const std::string_view name = entry->d_name;
    if (!isSerialNodeName(name) || entry->d_type == DT_DIR) continue;
    std::string path = prefix;
    path.append(name);
    if (entry->d_type == DT_UNKNOWN) {
      // The entry's own type: lstat, so a symbolic link counts as a link
      // whatever it points to.
      struct stat status;
      if (lstat(path.c_str(), &status) != 0) {
        if (errno == ENOENT) continue;  // removed since it was listed
        return systemError("lstat", path, errno);
      }
      if (S_ISDIR(status.st_mode)) continue;
    }
    paths.push_back(std::move(path));
  }
  // Byte order of the names; the common prefix leaves it unchanged, and
  // std::string compares its bytes as unsigned char.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace varnel::usb
