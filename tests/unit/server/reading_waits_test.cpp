#include "pkg/server/reading_waits.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace varnel::server {
namespace {

// Connections named by letter; each step pushes ('+') or removes ('-') one,
// and a push may evict the one that has waited longest.
TEST(ReadingWaits, TheOldestGivesWayAndARemovedOneLeavesNoGap) {
  struct Step {
    char op;
    char connection;
    char evicted;  // 0: none
    std::size_t size;
  };
  const std::vector<Step> steps = {
      {'+', 'a', 0, 1},   {'+', 'b', 0, 2},   {'+', 'c', 0, 3},
      {'+', 'd', 'a', 3},                      // full: the oldest goes
      {'-', 'c', 0, 2},                        // from the middle
      {'-', 'c', 0, 2},                        // not waiting any more: nothing
      {'-', 'a', 0, 2},                        // evicted already: nothing
      {'+', 'e', 0, 3},   {'+', 'f', 'b', 3},  // c's place is not counted
      {'-', 'f', 0, 2},                        // the newest
      {'-', 'd', 0, 1},                        // the oldest
      {'+', 'a', 0, 2},   {'+', 'b', 0, 3},   {'+', 'c', 'e', 3},
      {'-', 'c', 0, 2},   {'-', 'b', 0, 1},   {'-', 'a', 0, 0},
      {'-', 'a', 0, 0},   {'+', 'd', 0, 1},  // empty, then again
  };
  std::array<ReadingWaitLinks, 6> connections;
  ReadingWaits waits(3);
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    SCOPED_TRACE(std::to_string(i) + " " + step.op + step.connection);
    ReadingWaitLinks& links = connections.at(step.connection - 'a');
    if (step.op == '+') {
      ReadingWaitLinks* evicted = waits.push(links);
      ReadingWaitLinks* expected =
          step.evicted != 0 ? &connections.at(step.evicted - 'a') : nullptr;
      EXPECT_EQ(evicted, expected);
      if (evicted != nullptr) {
        EXPECT_FALSE(evicted->waiting);
      }
      EXPECT_TRUE(links.waiting);
    } else {
      waits.remove(links);
      EXPECT_FALSE(links.waiting);
    }
    EXPECT_EQ(waits.size(), step.size);
  }
}

}  // namespace
}  // namespace varnel::server
