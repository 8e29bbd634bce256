#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/response.hpp"

namespace varnel::api {

// length bytes from start on; length is never zero.
struct ByteRange {
  std::uint64_t start = 0;
  std::uint64_t length = 0;

  // "bytes first-last/size", the Content-Range of RFC 9110 section 14.4.
  [[nodiscard]] std::string contentRange(std::uint64_t size) const;
  bool operator==(const ByteRange&) const = default;
};

enum class RangeVerdict {
  kWhole,           // send the whole representation with 200
  kPartial,         // send ranges with 206
  kNotSatisfiable,  // 416: no range overlaps the representation
  kMalformed,       // 416: the header is not a byte-ranges-specifier
};

struct RangeSelection {
  RangeVerdict verdict = RangeVerdict::kWhole;
  std::vector<ByteRange> ranges;  // kPartial only, in the order asked for
};

// A Range header asking for more ranges than this is ignored, as RFC 9110
// section 14.2 allows for many small or overlapping ranges: each part costs a
// few system calls and a part head, so a one-line header of a megabyte could
// otherwise ask for hundreds of thousands of one-byte parts.
inline constexpr std::size_t kMaxRanges = 200;

// What to send for a Range header value (RFC 9110 section 14.1.2) against a
// representation of size bytes. An empty header means none was sent. An
// empty representation ignores ranges rather than refusing them, since some
// clients send a Range with every request; so does a set of ranges whose
// total exceeds the representation, or of more than kMaxRanges ranges, which
// a client only asks for by mistake or to make the server do needless work.
[[nodiscard]] RangeSelection selectRanges(std::string_view header, std::uint64_t size);

// Writes the ranges of file, a representation of size bytes, as a
// multipart/byteranges body (RFC 9110 section 14.6) and sets the reply's
// Content-Type to match; each part names contentType and its Content-Range.
void writeMultipartRanges(http::Response& w, const std::shared_ptr<const http::FileHandle>& file,
                          const std::vector<ByteRange>& ranges, std::uint64_t size,
                          std::string_view contentType);

}  // namespace varnel::api
