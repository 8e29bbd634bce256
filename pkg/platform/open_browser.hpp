#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace varnel::platform {

// The system command that opens a URL in the user's default browser: "open"
// on macOS; on other systems, where "open" means something else, "xdg-open".
[[nodiscard]] std::string_view browserCommand();

// Where a command name is found on a search path like $PATH ("" entries
// standing for the current directory): the first directory holding a
// non-directory entry of that name that we may execute. A match reached
// through a relative entry is refused, so that a file planted in the working
// directory is never run in place of a system command.
[[nodiscard]] std::optional<std::string> lookPath(std::string_view name,
                                                  std::string_view searchPath);

// Starts the browser command with url as its only argument and returns at
// once. Its standard streams go to /dev/null; nothing waits for it. A failure
// to start is silently dropped. Requires ignoreProcessSignals() to have run:
// otherwise the child stays a zombie once it ends.
void openBrowser(const std::string& url);

}  // namespace varnel::platform
