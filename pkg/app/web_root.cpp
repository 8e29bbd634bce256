#include "pkg/app/web_root.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <filesystem>

#include "pkg/platform/executable_path.hpp"

namespace varnel::app {

std::string installedWebRoot(std::string_view executablePath) {
  const std::filesystem::path directory = std::filesystem::path(executablePath).parent_path();
  return (directory.parent_path() / "share" / "varnel" / "web").string();
}

std::string chooseWebRoot(std::string_view executablePath, std::string_view workingDirectory,
                          const std::function<bool(const std::string&)>& isDirectory) {
  if (!executablePath.empty()) {
    std::string installed = installedWebRoot(executablePath);
    if (isDirectory(installed)) return installed;
  }
  if (workingDirectory.empty()) return "web";
  return (std::filesystem::path(workingDirectory) / "web").string();
}

std::string webRootOfThisProcess() {
  const Result<std::string> executable = platform::executablePath();
  char buffer[PATH_MAX];
  const char* workingDirectory = ::getcwd(buffer, sizeof buffer);
  return chooseWebRoot(executable.ok() ? std::string_view(executable.value()) : std::string_view(),
                       workingDirectory ? workingDirectory : "", [](const std::string& path) {
                         struct stat info {};
                         return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
                       });
}

}  // namespace varnel::app
