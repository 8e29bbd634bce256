#include <unistd.h>

#include <cerrno>
#include <string>

#include "pkg/platform/executable_path.hpp"

namespace varnel::platform {

// proc(5): /proc/self/exe is a link to the executable's file. readlink(2)
// does not say when the buffer was too small, so it grows until the target
// fits with room to spare.
Result<std::string> executablePath() {
  std::string buffer(256, '\0');
  while (true) {
    const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return Error::fromErrno("readlink /proc/self/exe", errno);
    if (static_cast<std::size_t>(length) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(length));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace varnel::platform
