#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varnel::http {

// The IMF-fixdate form of RFC 9110 section 5.6.7, always in GMT, e.g.
// "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string formatHttpDate(std::int64_t unixSeconds);

// Seconds since the epoch of a date in any of the three forms a recipient must
// accept (RFC 9110 section 5.6.7): IMF-fixdate, the obsolete RFC 850 form
// ("Sunday, 06-Nov-94 08:49:37 GMT") and C's asctime form
// ("Sun Nov  6 08:49:37 1994"). Month and day names match without regard to
// case; the day name is not checked against the date. nullopt for anything
// else, including dates that do not exist.
[[nodiscard]] std::optional<std::int64_t> parseHttpDate(std::string_view text);

// The Date header value for now. The text is built once per second and per
// thread, since every reply carries it.
[[nodiscard]] std::string_view currentHttpDate();

}  // namespace varnel::http
