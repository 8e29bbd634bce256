#include "pkg/server/connection_ledger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "pkg/server/burst_end.hpp"
#include "pkg/server/descriptor_reserve.hpp"
#include "pkg/server/memory_budget.hpp"

namespace varnel::server {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Closes victims as the server does, until the rule names none; returns them in order.
template <class Rule>
std::vector<ConnectionLedger::Id> closeWhile(ConnectionLedger& ledger, Rule rule) {
  std::vector<ConnectionLedger::Id> closed;
  while (const auto victim = rule(ledger)) {
    closed.push_back(*victim);
    ledger.close(*victim);
  }
  return closed;
}

TEST(ConnectionLedger, KeepsCountsAndForgetsTwiceClosedConnections) {
  ConnectionLedger ledger;
  const auto a = ledger.open();
  const auto b = ledger.open();
  ledger.setHeld(a, 3 * kMiB);
  ledger.setHeld(b, 1 * kMiB);
  ledger.setReplying(b, true);
  EXPECT_EQ(ledger.count(), 2u);
  EXPECT_EQ(ledger.replyingCount(), 1u);
  EXPECT_EQ(ledger.totalHeld(), 4 * kMiB);
  ledger.close(b);
  ledger.close(b);
  ledger.setHeld(b, 9 * kMiB);  // a closed connection's late report changes nothing
  ledger.bytesArrived(b);
  EXPECT_EQ(ledger.count(), 1u);
  EXPECT_EQ(ledger.replyingCount(), 0u);
  EXPECT_EQ(ledger.totalHeld(), 3 * kMiB);
  EXPECT_EQ(ledger.largestHolder(), a);
  ledger.setHeld(a, 0);
  EXPECT_EQ(ledger.largestHolder(), std::nullopt);
}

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

TEST(DescriptorReserve, ClosesOnlyNearTheLimitTheIdleOneSilentLongest) {
  struct Case {
    const char* name;
    int connections;
    std::vector<int> replying;  // never closed, and each may hold a file
    std::vector<int> arrivals;  // last bytes after all were opened, in order
    DescriptorUse use;
    std::vector<ConnectionLedger::Id> closed;
  };
  const std::vector<Case> cases = {
      {"plenty left", 100, {}, {}, {1024, 8}, {}},
      // 8 + 3 + 1 arriving + 16 reserved = 28: fits exactly.
      {"the reserve just fits", 3, {}, {}, {28, 8}, {}},
      {"one over: the oldest", 4, {}, {}, {28, 8}, {1}},
      {"the silent longest, not the first", 4, {}, {1, 2}, {28, 8}, {3}},
      {"replies are spared and counted twice", 4, {1, 2}, {}, {29, 8}, {3, 4}},
      {"only replies left: nothing to close", 3, {1, 2, 3}, {}, {20, 8}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLedger ledger;
    for (int i = 0; i < c.connections; ++i) ledger.open();
    for (int id : c.replying) ledger.setReplying(static_cast<ConnectionLedger::Id>(id), true);
    for (int id : c.arrivals) ledger.bytesArrived(static_cast<ConnectionLedger::Id>(id));
    const auto closed =
        closeWhile(ledger, [&](const ConnectionLedger& l) { return descriptorVictim(l, c.use); });
    EXPECT_EQ(closed, c.closed);
  }
}

TEST(ConnectionLedger, AReplyThatEndsKeepsItsPlaceByLastByte) {
  ConnectionLedger ledger;
  const auto a = ledger.open();
  const auto b = ledger.open();
  const auto c = ledger.open();
  ledger.setReplying(a, true);  // a long download, asked for first
  ledger.bytesArrived(b);
  ledger.setReplying(a, false);
  // a's last byte is still older than c's and b's.
  std::vector<ConnectionLedger::Id> order;
  while (const auto idle = ledger.stalestIdle()) {
    order.push_back(*idle);
    ledger.close(*idle);
  }
  EXPECT_EQ(order, (std::vector<ConnectionLedger::Id>{a, c, b}));
}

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
