#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace varnel::app {

// Where an installed service's page lives beside it: "../share/varnel/web"
// from the executable's directory, as the package and the Homebrew formula
// install it ("/usr/bin/varneld" gives "/usr/share/varnel/web"). Taken
// lexically: executablePath is absolute with its links resolved, so ".."
// is the directory's real parent.
[[nodiscard]] std::string installedWebRoot(std::string_view executablePath);

// The installed web root when executablePath is known and isDirectory says
// that root is a directory; otherwise "web" in workingDirectory, where varnel
// serves from too (the working directory "" when unknown: "web" itself).
[[nodiscard]] std::string chooseWebRoot(std::string_view executablePath,
                                        std::string_view workingDirectory,
                                        const std::function<bool(const std::string&)>& isDirectory);

// chooseWebRoot for this process: its own executable, working directory and
// file system.
[[nodiscard]] std::string webRootOfThisProcess();

}  // namespace varnel::app
