#include <mach-o/dyld.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "pkg/platform/executable_path.hpp"

namespace varnel::platform {

// dyld(3): _NSGetExecutablePath gives the path the program was started by,
// which may be relative or a symbolic link, and says how large a buffer it
// needs when the one given is too small; realpath(3) then makes it absolute.
Result<std::string> executablePath() {
  std::uint32_t size = 0;
  (void)_NSGetExecutablePath(nullptr, &size);
  std::string started(size, '\0');
  if (_NSGetExecutablePath(started.data(), &size) != 0) {
    return Error("_NSGetExecutablePath: the path did not fit");
  }
  const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(started.c_str(), nullptr),
                                                             &std::free);
  if (!resolved) return Error::fromErrno(std::string("realpath ") + started.c_str(), errno);
  return std::string(resolved.get());
}

}  // namespace varnel::platform
