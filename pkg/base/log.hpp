#pragma once

#include <string>
#include <string_view>

namespace varnel {

// Writes "YYYY/MM/DD HH:MM:SS message\n" (local time) to standard error in one
// write; a failed write is ignored.
void logLine(std::string_view message);

// The line logLine writes, for the given seconds since the epoch.
[[nodiscard]] std::string formatLogLine(long long unixSeconds, std::string_view message);

// Writes text to the file descriptor in one call where the system allows,
// retrying on interruption and short writes; failures are ignored.
void writeAll(int fd, std::string_view text);

}  // namespace varnel
