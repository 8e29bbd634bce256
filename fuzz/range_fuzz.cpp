// Range header selection (RFC 9110 section 14.1.2) against representations of
// every size: partial replies name only bytes inside the representation, in
// non-empty ranges whose total stays within its size, and whose Content-Range
// reads back as the same first and last byte.

#include <fuzzer/FuzzedDataProvider.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "pkg/api/files/byte_ranges.hpp"

namespace {

using varnel::api::ByteRange;
using varnel::api::RangeVerdict;

[[noreturn]] void fail(const char* what, std::string_view header, std::uint64_t size) {
  // The header is a view with no terminating null, hence the explicit length for %.*s.
  std::fprintf(stderr, "range_fuzz: %s\nsize %llu, header [%.*s]\n", what,
               static_cast<unsigned long long>(size), static_cast<int>(header.size()),
               header.data());
  std::abort();
}

// File sizes are off_t: never above the largest signed 64-bit value.
std::uint64_t pickSize(FuzzedDataProvider& in) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Small sizes make ranges meet the end of the file often, and sizes within 16 of the maximum
  // strain the arithmetic on offsets. A plain draw over the full span would seldom give either.
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return in.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    case 1:
      return in.ConsumeIntegralInRange<std::uint64_t>(0, 100000);
    case 2:
      return kMax - in.ConsumeIntegralInRange<std::uint64_t>(0, 16);
    default:
      return in.ConsumeIntegralInRange<std::uint64_t>(0, kMax);
  }
}

// Takes the leading digits off text. ok can only turn from true to false, so a caller may chain
// several reads and test it once at the end. Without a digit, end stays at the start and nothing
// is removed; a number too large for 64 bits also clears ok.
std::uint64_t readNumber(std::string_view& text, bool& ok) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  ok = ok && ec == std::errc() && end != text.data();
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

void checkContentRange(const ByteRange& range, std::uint64_t size, std::string_view header) {
  const std::string text = range.contentRange(size);
  std::string_view rest = text;
  bool ok = rest.substr(0, 6) == "bytes ";
  // remove_prefix beyond the end of a view is undefined, so the count is capped and the later
  // removals check for empty first.
  rest.remove_prefix(std::min<std::size_t>(6, rest.size()));
  const std::uint64_t first = readNumber(rest, ok);
  ok = ok && !rest.empty() && rest.front() == '-';
  if (!rest.empty()) rest.remove_prefix(1);
  const std::uint64_t last = readNumber(rest, ok);
  ok = ok && !rest.empty() && rest.front() == '/';
  if (!rest.empty()) rest.remove_prefix(1);
  const std::uint64_t total = readNumber(rest, ok);
  ok = ok && rest.empty();
  // The last byte is inclusive: start 5 and length 3 in a size of 10 must read "bytes 5-7/10". A
  // length of 0 at start 0 would wrap around, which is why the caller rejects empty ranges first.
  if (!ok || first != range.start || last != range.start + range.length - 1 || total != size) {
    fail("Content-Range does not describe the range", header, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  // The size must be drawn before the header, which takes all the bytes that remain.
  const std::uint64_t fileSize = pickSize(in);
  const std::string header = in.ConsumeRemainingBytesAsString();

  const auto selection = varnel::api::selectRanges(header, fileSize);
  if (selection.verdict != RangeVerdict::kPartial) {
    if (!selection.ranges.empty()) fail("ranges without a partial verdict", header, fileSize);
    if (header.empty() && selection.verdict != RangeVerdict::kWhole) {
      fail("no header but not the whole representation", header, fileSize);
    }
    if (fileSize == 0 && selection.verdict == RangeVerdict::kNotSatisfiable) {
      fail("empty representation refused instead of sent whole", header, fileSize);
    }
    // The comparison is exact, so "Bytes=0-1" also has to come back as malformed.
    if (!header.empty() && header.substr(0, 6) != "bytes=" &&
        selection.verdict != RangeVerdict::kMalformed) {
      fail("a unit other than bytes accepted", header, fileSize);
    }
    return 0;
  }
  if (selection.ranges.empty()) fail("partial verdict without ranges", header, fileSize);
  std::uint64_t total = 0;
  for (const ByteRange& range : selection.ranges) {
    if (range.length == 0) fail("empty range", header, fileSize);
    // Subtracting avoids a sum that could overflow, and the test on start keeps the subtraction
    // from wrapping. With size 10 and start 8, a length of 3 fails because only 2 bytes remain.
    if (range.start >= fileSize || range.length > fileSize - range.start) {
      fail("range outside the representation", header, fileSize);
    }
    total += range.length;  // each at most fileSize < 2^63, checked below before growing
    if (total > fileSize) fail("ranges add up to more than the representation", header, fileSize);
    checkContentRange(range, fileSize, header);
  }
  return 0;
}
