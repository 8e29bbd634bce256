#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace varnel::server {

// IMF-fixdate (RFC 9110 section 5.6.7), e.g. "Sun, 06 Nov 1994 08:49:37 GMT".
[[nodiscard]] std::string formatHttpDate(std::time_t unixSeconds);

// The Date header value for now. The text is built once per second and per
// thread, since every reply carries it.
[[nodiscard]] std::string_view currentHttpDate();

}  // namespace varnel::server
