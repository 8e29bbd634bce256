#pragma once

#include <cstddef>
#include <string>

namespace varnel::server {

// A readable trace of the calling thread's stack, cut to at most limit bytes,
// for the log line of a request whose handler failed unexpectedly.
[[nodiscard]] std::string currentStackTrace(std::size_t limit);

}  // namespace varnel::server
