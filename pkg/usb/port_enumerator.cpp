#include "pkg/usb/port_enumerator.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/dir_entries.hpp"
#include "pkg/platform/usb_registry.hpp"

namespace varnel::usb {

namespace {

bool isSerialNodeName(std::string_view name) {
  return name.starts_with("cu.") || name.starts_with("tty.");
}

template <class Wanted>
Result<std::vector<std::string>> listNodes(const std::string& deviceDir, Wanted wanted) {
  const UniqueFd dir(::open(deviceDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.valid()) return Error::fromErrno("open " + deviceDir, errno);

  // Filtering before sorting yields the same order as sorting the whole
  // listing first, and a device directory holds hundreds of entries of which
  // only a handful are serial nodes.
  std::vector<std::string> paths;
  const std::string prefix = deviceDir + "/";
  Error failure =
      platform::forEachDirEntry(dir.get(), [&](std::string_view name, bool isDirectory) {
        if (isDirectory || !wanted(name)) return;
        std::string path = prefix;
        path.append(name);
        paths.push_back(std::move(path));
      });
  if (failure) return Error::wrap("readdir " + deviceDir + ": ", std::move(failure));
  // Byte order of the names; the common prefix leaves it unchanged, and
  // std::string compares its bytes as unsigned char.
  std::sort(paths.begin(), paths.end());
  return paths;
}

}  // namespace

Result<std::vector<std::string>> listSerialNodes(const std::string& deviceDir) {
  return listNodes(deviceDir, isSerialNodeName);
}

Result<std::vector<std::string>> listPortNodes(const std::string& deviceDir) {
  return listNodes(deviceDir, [](std::string_view name) {
    return isSerialNodeName(name) || platform::isKernelSerialPort(name);
  });
}

Error portListingFailure(Error cause) {
  return Error::wrap("获取串口列表失败: ", std::move(cause));
}

}  // namespace varnel::usb
