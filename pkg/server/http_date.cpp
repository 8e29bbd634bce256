/*
 * Formats HTTP dates in UTC and keeps the current one cached per thread, rebuilding it only when
 * the second changes.
 */
#include "pkg/server/http_date.hpp"

#include <array>
#include <cstdio>

namespace varnel::server {

namespace {

// Indexed by tm_wday, where Sunday is 0. Fixed names keep the text independent of the process
// locale.
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

std::string formatHttpDate(std::time_t unixSeconds) {
  std::tm utc{};
  gmtime_r(&unixSeconds, &utc);
  char text[40];
  // tm_year counts from 1900 and tm_mon from 0, so 94 and 10 print as 1994 and Nov.
  const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT",
                                   kDays[static_cast<std::size_t>(utc.tm_wday)], utc.tm_mday,
                                   kMonths[static_cast<std::size_t>(utc.tm_mon)],
                                   utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return std::string(text, length > 0 ? static_cast<std::size_t>(length) : 0);
}

std::string_view currentHttpDate() {
  thread_local std::time_t cachedSecond = -1;
  thread_local std::string cachedText;
  const std::time_t now = std::time(nullptr);
  if (now != cachedSecond) {
    cachedText = formatHttpDate(now);
    cachedSecond = now;
  }
  // The view points into this thread's cachedText, so a later call on the thread in another second
  // invalidates it.
  return cachedText;
}

}  // namespace varnel::server
