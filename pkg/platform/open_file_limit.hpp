#pragma once

#include <cstdint>

namespace varnel::platform {

// Raises the soft limit of open files to the hard limit (on macOS no higher
// than kern.maxfilesperproc), so the server does not stop accepting at 1,024
// connections. A failure leaves the limit as it was.
void raiseOpenFileLimit();

// The soft limit of open files now in force; UINT64_MAX when there is none.
[[nodiscard]] std::uint64_t openFileLimit();

}  // namespace varnel::platform
