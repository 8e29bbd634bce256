#include "pkg/api/files/byte_ranges.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace varnel::api {
namespace {

struct RangeCase {
  const char* header;
  std::uint64_t size;
  RangeVerdict verdict;
  std::vector<ByteRange> ranges;
};

TEST(SelectRanges, FollowsRfc7233) {
  constexpr auto kWhole = RangeVerdict::kWhole;
  constexpr auto kPartial = RangeVerdict::kPartial;
  constexpr auto kNotSatisfiable = RangeVerdict::kNotSatisfiable;
  constexpr auto kMalformed = RangeVerdict::kMalformed;
  const RangeCase cases[] = {
      // No header, or nothing asked for.
      {"", 100, kWhole, {}},
      {"bytes=", 100, kWhole, {}},
      {"bytes= , ,", 100, kWhole, {}},
      // Satisfiable, clipped to the representation.
      {"bytes=0-9", 100, kPartial, {{0, 10}}},
      {"bytes=90-", 100, kPartial, {{90, 10}}},
      {"bytes=99-99", 100, kPartial, {{99, 1}}},
      {"bytes=50-1000", 100, kPartial, {{50, 50}}},
      {"bytes= 0 - 9 ", 100, kPartial, {{0, 10}}},
      // Suffixes: the last n bytes, all of them when n exceeds the size.
      {"bytes=-10", 100, kPartial, {{90, 10}}},
      {"bytes=-100", 100, kPartial, {{0, 100}}},
      {"bytes=-500", 100, kPartial, {{0, 100}}},
      // Several, in the order asked for, overlapping each other or not.
      {"bytes=0-0,-1", 100, kPartial, {{0, 1}, {99, 1}}},
      {"bytes=10-19, 0-4", 100, kPartial, {{10, 10}, {0, 5}}},
      {"bytes=0-9,5-14", 100, kPartial, {{0, 10}, {5, 10}}},
      {"bytes=0-9,200-300", 100, kPartial, {{0, 10}}},
      // Overlapping none of the representation.
      {"bytes=200-300", 100, kNotSatisfiable, {}},
      {"bytes=100-", 100, kNotSatisfiable, {}},
      {"bytes=100-50", 100, kNotSatisfiable, {}},
      {"bytes=-0", 100, kNotSatisfiable, {}},
      {"bytes=200-,300-400", 100, kNotSatisfiable, {}},
      // An empty representation ignores ranges instead of refusing them.
      {"bytes=0-9", 0, kWhole, {}},
      {"bytes=-5", 0, kWhole, {}},
      // Ranges adding up to more than the representation are ignored.
      {"bytes=0-99,0-99", 100, kWhole, {}},
      {"bytes=0-60,40-", 100, kWhole, {}},
      {"bytes=0-49,50-99", 100, kPartial, {{0, 50}, {50, 50}}},
      // Malformed.
      {"bytes=9-0", 100, kMalformed, {}},
      {"bytes=a-9", 100, kMalformed, {}},
      {"bytes=0-9x", 100, kMalformed, {}},
      {"bytes=-", 100, kMalformed, {}},
      {"bytes=--5", 100, kMalformed, {}},
      {"bytes=+1-2", 100, kMalformed, {}},
      {"bytes=5", 100, kMalformed, {}},
      {"bytes=0-1,x", 100, kMalformed, {}},
      {"bytes=0-9,9-0", 100, kMalformed, {}},
      {"bytes=99999999999999999999-", 100, kMalformed, {}},
      {"items=0-9", 100, kMalformed, {}},
      {"Bytes=0-9", 100, kMalformed, {}},
      {"0-9", 100, kMalformed, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " of " + std::to_string(c.size));
    const RangeSelection selection = selectRanges(c.header, c.size);
    EXPECT_EQ(selection.verdict, c.verdict);
    EXPECT_EQ(selection.ranges, c.ranges);
  }
}

// Many small ranges are ignored whole, however little they add up to.
TEST(SelectRanges, IgnoresMoreThanTheRangeLimit) {
  auto oneByteRanges = [](std::size_t count) {
    std::string header = "bytes=-1";
    for (std::size_t i = 1; i < count; ++i) header += ",-1";
    return header;
  };
  const std::uint64_t size = 1000000;
  const RangeSelection atLimit = selectRanges(oneByteRanges(kMaxRanges), size);
  EXPECT_EQ(atLimit.verdict, RangeVerdict::kPartial);
  EXPECT_EQ(atLimit.ranges.size(), kMaxRanges);
  const RangeSelection over = selectRanges(oneByteRanges(kMaxRanges + 1), size);
  EXPECT_EQ(over.verdict, RangeVerdict::kWhole);
  EXPECT_TRUE(over.ranges.empty());
  EXPECT_EQ(selectRanges(oneByteRanges(300000), size).verdict, RangeVerdict::kWhole);
}

TEST(ByteRange, ContentRangeNamesFirstAndLastByte) {
  EXPECT_EQ((ByteRange{0, 10}.contentRange(100)), "bytes 0-9/100");
  EXPECT_EQ((ByteRange{99, 1}.contentRange(100)), "bytes 99-99/100");
}

}  // namespace
}  // namespace varnel::api
