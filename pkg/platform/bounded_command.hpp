#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pkg/base/result.hpp"

namespace varnel::platform {

// What program (an absolute path: no shell, no PATH search) prints on its
// standard output when run with args as argv[1] on, read as it comes. Its
// standard input is /dev/null, its standard error is dropped, and it
// inherits no other descriptor. A program still running deadlineMillis after
// the start, or printing more than outputCap bytes, is killed (SIGKILL);
// either way it is reaped before the call returns, which it does within the
// deadline but for the reap of a killed program.
//
// Errors name the program by its last path component: "ioreg: timed out
// after 2000 ms", "ioreg: output over 8388608 bytes", "ioreg: exit status 3",
// "ioreg: killed by signal 9", "ioreg: spawn /usr/sbin/ioreg: no such file or
// directory" (with the system's code). Where SIGCHLD is ignored, as the
// service has it (process_signals.hpp), the system reaps the program itself
// and its exit status is lost: a program that ended on its own counts as
// succeeded.
[[nodiscard]] Result<std::string> runBounded(const std::string& program,
                                             const std::vector<std::string>& args,
                                             std::int64_t deadlineMillis, std::size_t outputCap);

}  // namespace varnel::platform
