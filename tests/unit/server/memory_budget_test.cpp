#include "pkg/server/memory_budget.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/unit/server/close_while.hpp"

namespace varnel::server {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(MemoryBudget, ClosesTheLargestHolderAndOfEqualsTheSilentLongest) {
  struct Case {
    const char* name;
    // Bytes held by connections 1, 2, 3... opened in that order.
    std::vector<std::uint64_t> held;
    // Connections whose last byte arrives after all were opened, in order.
    std::vector<int> arrivals;
    std::uint64_t budget;
    std::vector<ConnectionLedger::Id> closed;
  };
  const std::vector<Case> cases = {
      {"within budget", {30 * kMiB, 30 * kMiB}, {}, 64 * kMiB, {}},
      {"exactly the budget", {32 * kMiB, 32 * kMiB}, {}, 64 * kMiB, {}},
      {"the largest goes", {10 * kMiB, 50 * kMiB, 10 * kMiB}, {}, 64 * kMiB, {2}},
      {"until the rest fits", {30 * kMiB, 20 * kMiB, 25 * kMiB, 5 * kMiB}, {}, 40 * kMiB, {1, 3}},
      // A large head still arriving outlives stalled ones of about its size.
      {"equals: the silent longest",
       {kMiB + 68 * 1024, kMiB + 68 * 1024, kMiB},
       {1, 3},
       2 * kMiB + 100 * 1024,
       {2}},
      {"slack is not a difference", {kMiB + 100, kMiB}, {1}, kMiB + 200, {2}},
      {"a real difference is", {2 * kMiB, kMiB}, {1}, 2 * kMiB, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLedger ledger;
    for (std::uint64_t bytes : c.held) ledger.setHeld(ledger.open(), bytes);
    for (int id : c.arrivals) ledger.bytesArrived(static_cast<ConnectionLedger::Id>(id));
    const auto closed = closeWhile(
        ledger, [&](const ConnectionLedger& l) { return overBudgetVictim(l, c.budget); });
    EXPECT_EQ(closed, c.closed);
    EXPECT_LE(ledger.totalHeld(), c.budget);
  }
}

}  // namespace
}  // namespace varnel::server
