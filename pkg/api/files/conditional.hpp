#pragma once

#include <string_view>

#include "pkg/http/request_headers.hpp"
#include "pkg/platform/modification_time.hpp"

namespace varnel::api {

enum class Precondition {
  kProceed,      // serve the representation
  kNotModified,  // 304
  kFailed,       // 412
};

struct PreconditionResult {
  Precondition outcome = Precondition::kProceed;
  // Whether a Range header may be honoured; false when If-Range rules it out.
  bool rangeAllowed = true;
};

// The preconditions of RFC 9110 section 13.2.2, in its order, for a resource that
// has a modification time and no entity tag: If-Match (only "*" can match),
// else If-Unmodified-Since; then If-None-Match (only "*" can match), else
// If-Modified-Since for GET and HEAD; then If-Range. Dates compare in whole
// seconds, as Last-Modified carries them; unparsable dates are ignored.
[[nodiscard]] PreconditionResult evaluatePreconditions(std::string_view method,
                                                       const http::RequestHeaders& headers,
                                                       platform::FileTime modified);

// If-Modified-Since alone: true when a GET or HEAD request's date is not
// earlier than the modification time, so 304 is the reply.
[[nodiscard]] bool notModifiedSince(std::string_view method, const http::RequestHeaders& headers,
                                    platform::FileTime modified);

}  // namespace varnel::api
