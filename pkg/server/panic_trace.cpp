#include "pkg/server/panic_trace.hpp"

// The header-only unwinder; glibc and macOS both provide what it needs
// without _GNU_SOURCE.
#define BOOST_STACKTRACE_GNU_SOURCE_NOT_REQUIRED
#include <boost/stacktrace.hpp>

namespace varnel::server {

std::string currentStackTrace(std::size_t limit) {
  std::string trace = boost::stacktrace::to_string(boost::stacktrace::stacktrace());
  if (trace.size() > limit) trace.resize(limit);
  return trace;
}

}  // namespace varnel::server
