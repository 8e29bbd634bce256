#include "pkg/api/files/byte_ranges.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <random>

#include "pkg/base/text.hpp"

namespace varnel::api {

namespace {

// A non-empty run of decimal digits that fits 63 bits, as a byte position
// must to be sent as a length or an offset.
std::optional<std::uint64_t> position(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::string boundary() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  std::string text;
  for (int i = 0; i < 60; i += 16) {
    std::uint64_t bits = engine();
    for (int k = 0; k < 16 && text.size() < 60; ++k, bits >>= 4)
      text.push_back(kLowerHexDigits[bits & 0xF]);
  }
  return text;
}

}  // namespace

std::string ByteRange::contentRange(std::uint64_t size) const {
  return "bytes " + std::to_string(start) + "-" + std::to_string(start + length - 1) + "/" +
         std::to_string(size);
}

RangeSelection selectRanges(std::string_view header, std::uint64_t size) {
  RangeSelection selection;
  if (header.empty()) return selection;
  constexpr std::string_view kUnit = "bytes=";
  if (header.substr(0, kUnit.size()) != kUnit) return {RangeVerdict::kMalformed, {}};
  header.remove_prefix(kUnit.size());

  bool anyUnsatisfiable = false;
  std::uint64_t total = 0;
  while (true) {
    const auto comma = header.find(',');
    const std::string_view item = trimWhitespace(header.substr(0, comma));
    if (!item.empty()) {
      const auto dash = item.find('-');
      if (dash == std::string_view::npos) return {RangeVerdict::kMalformed, {}};
      const std::string_view first = trimWhitespace(item.substr(0, dash));
      const std::string_view last = trimWhitespace(item.substr(dash + 1));
      ByteRange range;
      if (first.empty()) {
        // A suffix range: the final bytes, as many as there are.
        const auto suffix = position(last);
        if (!suffix) return {RangeVerdict::kMalformed, {}};
        range.length = std::min(*suffix, size);
        range.start = size - range.length;
      } else {
        const auto start = position(first);
        if (!start) return {RangeVerdict::kMalformed, {}};
        if (*start >= size) {
          anyUnsatisfiable = true;
        } else {
          range.start = *start;
          std::uint64_t end = size - 1;
          if (!last.empty()) {
            const auto lastPosition = position(last);
            if (!lastPosition || *lastPosition < *start) return {RangeVerdict::kMalformed, {}};
            end = std::min(*lastPosition, size - 1);
          }
          range.length = end - range.start + 1;
        }
      }
      // A suffix of length zero, or any suffix of an empty representation,
      // selects nothing and so cannot be satisfied (RFC 9110 section 14.1.2).
      if (range.length == 0) {
        anyUnsatisfiable = true;
      } else {
        if (total <= size) total += range.length;  // stops short of overflowing
        if (selection.ranges.size() == kMaxRanges) return {RangeVerdict::kWhole, {}};
        selection.ranges.push_back(range);
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }

  if (selection.ranges.empty()) {
    // "bytes=" with no range at all asks for nothing in particular.
    if (!anyUnsatisfiable || size == 0) return {RangeVerdict::kWhole, {}};
    return {RangeVerdict::kNotSatisfiable, {}};
  }
  if (total > size) return {RangeVerdict::kWhole, {}};
  selection.verdict = RangeVerdict::kPartial;
  return selection;
}

void writeMultipartRanges(http::Response& w, const std::shared_ptr<const http::FileHandle>& file,
                          const std::vector<ByteRange>& ranges, std::uint64_t size,
                          std::string_view contentType) {
  // RFC 9110 section 14.6: each part carries its own Content-Type and
  // Content-Range; the boundary must not occur in the data, which a long
  // random one makes as good as certain.
  const std::string mark = boundary();
  w.headers.set("Content-Type", "multipart/byteranges; boundary=" + mark);
  bool first = true;
  for (const ByteRange& range : ranges) {
    w.write(first ? "--" : "\r\n--");
    first = false;
    w.write(mark);
    w.write("\r\nContent-Range: " + range.contentRange(size) +
            "\r\nContent-Type: " + std::string(contentType) + "\r\n\r\n");
    w.writeFile({file, range.start, range.length});
  }
  w.write("\r\n--" + mark + "--\r\n");
}

}  // namespace varnel::api
