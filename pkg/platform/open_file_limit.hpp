#pragma once

namespace varnel::platform {

// Raises the soft limit of open files to the hard limit (on macOS no higher
// than OPEN_MAX), so the server does not stop accepting at 1,024
// connections. A failure leaves the limit as it was.
void raiseOpenFileLimit();

}  // namespace varnel::platform
