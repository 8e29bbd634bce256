#pragma once

#include <cstdint>

namespace varnel {

// Whole milliseconds since 1970-01-01 00:00:00 UTC, from the wall clock.
[[nodiscard]] std::int64_t unixMillisNow();

}  // namespace varnel
