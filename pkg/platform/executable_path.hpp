#pragma once

#include <string>

#include "pkg/base/result.hpp"

namespace varnel::platform {

// The absolute path of the running program's own file, symbolic links
// resolved: what it was started as does not matter (a relative path, a name
// found on PATH, a link). Linux reads /proc/self/exe; macOS asks dyld
// (_NSGetExecutablePath) and resolves the answer with realpath(3).
[[nodiscard]] Result<std::string> executablePath();

}  // namespace varnel::platform
