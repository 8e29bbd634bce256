#pragma once

#include <cstdint>

namespace varnel {

// Whole milliseconds since 1970-01-01 00:00:00 UTC, from the wall clock.
[[nodiscard]] std::int64_t unixMillisNow();

// Whole milliseconds of the steady clock, which only moves forward; its
// epoch is the system's (the boot, usually), so only differences mean
// anything.
[[nodiscard]] std::int64_t steadyMillisNow();

}  // namespace varnel
