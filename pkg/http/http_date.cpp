/*
 * Converts between seconds since the epoch and the text of HTTP dates with its own calendar
 * arithmetic, so the machine's time zone plays no part. Parsing tries three forms in turn, each
 * walking a Scanner over the text to fill Fields, and checks the ranges once a form has matched.
 * Formatting splits the seconds into a day count and a second of the day, and the current date is
 * a per-thread cache of that text.
 */
#include "pkg/http/http_date.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "pkg/base/text.hpp"

namespace varnel::http {

namespace {

constexpr std::array<std::string_view, 7> kShortDays = {"Sun", "Mon", "Tue", "Wed",
                                                        "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil), valid for every year.
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Years run from March here, which puts the leap day at a year's end; January and February count
  // towards the year before.
  year -= month <= 2 ? 1 : 0;
  // Rounds down for negative years too, which keeps yearOfEra within 0 to 399.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

struct CivilDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The inverse of daysFromCivil. Day 0 becomes 719468, which is day 135080 of era 4; that gives
// year 369 of the era, day 306 of the year and mp 10, hence January 1 of 1600 + 369 + 1 = 1970.
CivilDate civilFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The corrections cancel the leap days before dividing by 365. Without the last one, day 146096,
  // the final day of an era, would give year 400 instead of 399.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

// month must be 1 to 12, since it indexes the table.
unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr std::array<unsigned, 12> kDays = {31, 28, 31, 30, 31, 30,
                                                     31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// Consumes a date's text from the front, one field at a time.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : rest_(text) {}

  // Compares byte for byte and consumes nothing on a mismatch, so the caller can try another
  // literal at the same place.
  bool literal(std::string_view expected) {
    if (rest_.substr(0, expected.size()) != expected) return false;
    rest_.remove_prefix(expected.size());
    return true;
  }

  // The index of the name that the text begins with, case-insensitively.
  template <std::size_t N>
  std::optional<unsigned> name(const std::array<std::string_view, N>& names) {
    for (unsigned i = 0; i < N; ++i) {
      if (startsWithIgnoreCase(rest_, names[i])) {
        rest_.remove_prefix(names[i].size());
        return i;
      }
    }
    return std::nullopt;
  }

  // Between minDigits and maxDigits decimal digits.
  std::optional<unsigned> number(std::size_t minDigits, std::size_t maxDigits) {
    unsigned value = 0;
    std::size_t count = 0;
    while (count < maxDigits && count < rest_.size() && rest_[count] >= '0' &&
           rest_[count] <= '9') {
      value = value * 10 + static_cast<unsigned>(rest_[count] - '0');
      ++count;
    }
    // Digits beyond maxDigits stay in the text, where the caller's next literal fails on them. The
    // callers ask for four digits at most, so value cannot overflow.
    if (count < minDigits) return std::nullopt;
    rest_.remove_prefix(count);
    return value;
  }

  [[nodiscard]] bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// A form that returns true has set all six; one that fails may leave some of them set.
struct Fields {
  std::optional<unsigned> year, month, day, hour, minute, second;
};

// "HH:MM:SS"; the hour may have one digit.
bool timeOfDay(Scanner& s, Fields& f) {
  f.hour = s.number(1, 2);
  if (!f.hour || !s.literal(":")) return false;
  f.minute = s.number(2, 2);
  if (!f.minute || !s.literal(":")) return false;
  f.second = s.number(2, 2);
  return f.second.has_value();
}

std::optional<unsigned> monthNumber(Scanner& s) {
  const auto index = s.name(kMonths);
  return index ? std::optional<unsigned>(*index + 1) : std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
bool imfFixdate(std::string_view text, Fields& f) {
  Scanner s(text);
  if (!s.name(kShortDays) || !s.literal(", ")) return false;
  f.day = s.number(2, 2);
  if (!f.day || !s.literal(" ")) return false;
  f.month = monthNumber(s);
  if (!f.month || !s.literal(" ")) return false;
  f.year = s.number(4, 4);
  if (!f.year || !s.literal(" ") || !timeOfDay(s, f)) return false;
  return s.literal(" GMT") && s.done();
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 69 on are 19xx.
bool rfc850(std::string_view text, Fields& f) {
  Scanner s(text);
  if (!s.name(kLongDays) || !s.literal(", ")) return false;
  f.day = s.number(2, 2);
  if (!f.day || !s.literal("-")) return false;
  f.month = monthNumber(s);
  if (!f.month || !s.literal("-")) return false;
  const auto shortYear = s.number(2, 2);
  if (!shortYear || !s.literal(" ") || !timeOfDay(s, f)) return false;
  // 94 becomes 1994, while 68 becomes 2068.
  f.year = *shortYear + (*shortYear >= 69 ? 1900 : 2000);
  return (s.literal(" GMT") || s.literal(" UTC")) && s.done();
}

// "Sun Nov  6 08:49:37 1994"; the day may also be written "06" or "6".
bool asctime(std::string_view text, Fields& f) {
  Scanner s(text);
  if (!s.name(kShortDays) || !s.literal(" ")) return false;
  f.month = monthNumber(s);
  if (!f.month || !s.literal(" ")) return false;
  // The second space pads a one-digit day and may be absent, so the result does not matter.
  s.literal(" ");
  f.day = s.number(1, 2);
  if (!f.day || !s.literal(" ") || !timeOfDay(s, f) || !s.literal(" ")) return false;
  f.year = s.number(4, 4);
  return f.year && s.done();
}

}  // namespace

std::string formatHttpDate(std::int64_t unixSeconds) {
  std::int64_t days = unixSeconds / 86400;
  std::int64_t secondOfDay = unixSeconds % 86400;
  // Division rounds towards zero, so times before 1970 need a step back: -1 gives day 0 and second
  // -1, corrected to day -1 and second 86399.
  if (secondOfDay < 0) {
    secondOfDay += 86400;
    --days;
  }
  const CivilDate date = civilFromDays(days);
  // 1970-01-01 was a Thursday.
  const auto weekday = static_cast<std::size_t>(((days % 7) + 11) % 7);
  char text[64];
  // The names are views of whole string literals, so data() ends in the zero byte that %s needs.
  std::snprintf(text, sizeof text, "%s, %02u %s %04lld %02d:%02d:%02d GMT",
                kShortDays[weekday].data(), date.day, kMonths[date.month - 1].data(),
                static_cast<long long>(date.year), static_cast<int>(secondOfDay / 3600),
                static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
  return text;
}

std::optional<std::int64_t> parseHttpDate(std::string_view text) {
  Fields f;
  // Each further attempt starts from empty Fields, so nothing left by a failed form reaches the
  // result.
  if (!imfFixdate(text, f) && !rfc850(text, (f = Fields{})) && !asctime(text, (f = Fields{}))) {
    return std::nullopt;
  }
  // The month came from the name table and is therefore 1 to 12, as daysInMonth requires.
  if (*f.day < 1 || *f.day > daysInMonth(*f.year, *f.month)) return std::nullopt;
  // A leap second, written as 60, is refused too.
  if (*f.hour > 23 || *f.minute > 59 || *f.second > 59) return std::nullopt;
  return daysFromCivil(*f.year, *f.month, *f.day) * 86400 + *f.hour * 3600 + *f.minute * 60 +
         *f.second;
}

std::string_view currentHttpDate() {
  // With a cache per thread no lock is needed. The returned view lasts until the same thread calls
  // again in a later second, when the text is rebuilt.
  thread_local std::int64_t cachedSecond = -1;
  thread_local std::string cachedText;
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
  if (now != cachedSecond) {
    cachedText = formatHttpDate(now);
    cachedSecond = now;
  }
  return cachedText;
}

}  // namespace varnel::http
