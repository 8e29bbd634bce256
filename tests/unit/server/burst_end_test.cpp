#include "pkg/server/burst_end.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varnel::server {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(BurstEnd, FiresAtEachQuarterFromAWorthwhilePeakDownToRest) {
  struct Step {
    std::uint64_t held;
    bool fires;
  };
  const std::vector<Step> steps = {
      {4 * kMiB, false},  {1 * kMiB, false},  // too small a peak to bother
      {64 * kMiB, false}, {40 * kMiB, false}, {17 * kMiB, false},
      {16 * kMiB, true},                      // a quarter of 64
      {15 * kMiB, false}, {4 * kMiB, true},   // a quarter of the 16 left then
      {2 * kMiB, false},  {1 * kMiB, true},   // at rest: the burst is over
      {0, false},         {9 * kMiB, false},  // a new one
      {2 * kMiB, true},   {0, true},          {0, false},
  };
  BurstEnd burstEnd;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(burstEnd.update(steps[i].held), steps[i].fires);
  }
}

}  // namespace
}  // namespace varnel::server
