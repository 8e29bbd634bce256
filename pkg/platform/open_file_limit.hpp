#pragma once

#include <cstdint>

namespace varnel::platform {

// Raises the soft limit of open files to the hard limit (on macOS no higher
// than kern.maxfilesperproc), so the server does not stop accepting at 1,024
// connections. A failure leaves the limit as it was.
void raiseOpenFileLimit();

// The number of descriptors the kernel lets this process have open now, as
// getdtablesize() reports it; UINT64_MAX when there is no limit.
[[nodiscard]] std::uint64_t openFileLimit();

}  // namespace varnel::platform
