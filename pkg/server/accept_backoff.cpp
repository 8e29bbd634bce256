/*
 * Tells passing accept errors from lasting ones, computes the growing pause between retries and
 * writes durations as text.
 */
#include "pkg/server/accept_backoff.hpp"

#include <algorithm>
#include <cerrno>

namespace varnel::server {

std::chrono::milliseconds AcceptBackoff::next() {
  constexpr std::chrono::milliseconds kFirst{5};
  constexpr std::chrono::milliseconds kLongest{1000};
  // Zero marks a fresh start; the delays run 5, 10, 20 and on to 640, then 1000, as 1280 is
  // capped.
  delay_ = delay_ == std::chrono::milliseconds::zero() ? kFirst : std::min(delay_ * 2, kLongest);
  return delay_;
}

std::string formatDuration(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  if (ms == 0) return "0s";
  if (ms < 1000 && ms > -1000) return std::to_string(ms) + "ms";
  std::string text = ms < 0 ? "-" : "";
  const long long magnitude = ms < 0 ? -ms : ms;
  text += std::to_string(magnitude / 1000);
  if (long long fraction = magnitude % 1000; fraction != 0) {
    // Adding 1000 keeps leading zeros: 1050 ms leaves 50, which becomes "050", then "05", giving
    // "1.05s".
    std::string digits = std::to_string(fraction + 1000).substr(1);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text + "s";
}

bool isTemporaryAcceptError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case EINTR:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    // Where both values are equal, a second label would not compile.
    case EWOULDBLOCK:
#endif
    case ETIMEDOUT:
    case ECONNRESET:
    case ECONNABORTED:
      return true;
    default:
      return false;
  }
}

}  // namespace varnel::server
