/*
 * Builds each log line as one string before writing it, so that stamp, message and newline
 * normally reach standard error together.
 */
#include "pkg/base/log.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace varnel {

std::string formatLogLine(long long unixSeconds, std::string_view message) {
  const std::time_t t = static_cast<std::time_t>(unixSeconds);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[80];  // room for any int the fields could hold
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  std::string line(stamp);
  line.append(message);
  line.push_back('\n');
  return line;
}

void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      // The signal came before a byte was written, so the same text is tried again; other errors
      // drop the rest.
      if (errno == EINTR) continue;
      return;
    }
    // After a short write only the unsent tail remains.
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void logLine(std::string_view message) {
  writeAll(STDERR_FILENO, formatLogLine(static_cast<long long>(std::time(nullptr)), message));
}

}  // namespace varnel
