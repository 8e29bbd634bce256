#include "pkg/server/memory_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <optional>
#include <vector>

#include "tests/unit/server/close_while.hpp"

namespace varnel::server {
namespace {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kNow = 100000;

TEST(MemoryBudget, ClosesWhoHoldsMostForLongestWithoutProgress) {
  struct Case {
    const char* name;
    // Bytes held by connections 1, 2, 3... opened in that order.
    std::vector<std::uint64_t> held;
    // Milliseconds since each last made progress; none: all at once.
    std::vector<std::uint64_t> silentMs;
    std::uint64_t budget;
    std::vector<ConnectionLedger::Id> closed;
    std::vector<ConnectionLedger::Id> replying = {};
    // What an idle connection holds at the most.
    std::uint64_t idleBytes = 0;
  };
  const std::vector<std::uint64_t> stalledHeads(6, 200 * kKiB);
  std::vector<std::uint64_t> transferAndHeads = {640 * kKiB};
  transferAndHeads.insert(transferAndHeads.end(), stalledHeads.begin(), stalledHeads.end());
  const std::vector<Case> cases = {
      {"within budget", {30 * kMiB, 30 * kMiB}, {}, 64 * kMiB, {}},
      {"exactly the budget", {32 * kMiB, 32 * kMiB}, {}, 64 * kMiB, {}},
      {"the largest goes", {10 * kMiB, 50 * kMiB, 10 * kMiB}, {}, 64 * kMiB, {2}},
      {"until the rest fits", {30 * kMiB, 20 * kMiB, 25 * kMiB, 5 * kMiB}, {}, 40 * kMiB, {1, 3}},
      // A large head still arriving outlives stalled ones of about its size.
      {"equals: the silent longest",
       {kMiB + 68 * kKiB, kMiB + 68 * kKiB, kMiB},
       {0, 1000, 0},
       2 * kMiB + 100 * kKiB,
       {2}},
      {"slack is not a difference", {kMiB + 100, kMiB}, {0, 10}, kMiB + 200, {2}},
      {"a real difference is", {2 * kMiB, kMiB}, {0, 10}, 2 * kMiB, {1}},
      // Its client takes a piece every half second: a slow phone, still moving.
      {"a slow transfer outlives stalled heads that hold less",
       transferAndHeads,
       {500, 3000, 2800, 2600, 2400, 2200, 2000},
       1200 * kKiB,
       {2, 3, 4, 5},
       {1}},
      // The page's keep-alive, idle a while, beside a burst of large replies.
      {"a small idle connection outlives fresh large holders",
       {3 * kKiB, 4 * kMiB, 4 * kMiB, 4 * kMiB},
       {900, 5, 3, 1},
       8 * kMiB + 16 * kKiB,
       {2}},
      // Heads sent in a burst are as fresh as the reader's last piece.
      {"a moving reply goes after every stalled holder, however fresh",
       {2 * kMiB, 200 * kKiB, 200 * kKiB, 200 * kKiB, 200 * kKiB, 200 * kKiB},
       {150, 100, 80, 60, 40, 20},
       2 * kMiB + 400 * kKiB,
       {2, 3, 4},
       {1}},
      {"a moving reply still goes when it alone is past the budget",
       {3 * kMiB, 100 * kKiB},
       {150, 20},
       2 * kMiB,
       {2, 1},
       {1}},
      {"a reply silent past a second holds like any other",
       {2 * kMiB, 200 * kKiB, 200 * kKiB},
       {1500, 100, 80},
       2 * kMiB,
       {1},
       {1}},
      // A flood's replies, each still taken in by the kernel, and a client that has just
      // connected or just had its reply: the flood's go, however fresh.
      {"an idle connection outlives moving replies",
       {5 * kMiB, 5 * kMiB, 5 * kMiB, 4 * kKiB},
       {300, 200, 100, 0},
       15 * kMiB + 2 * kKiB,
       {1},
       {1, 2, 3},
       4 * kKiB},
      {"and outlives nothing when it alone holds bytes",
       {4 * kKiB, 4 * kKiB, 0},
       {50, 0, 0},
       6 * kKiB,
       {1},
       {},
       4 * kKiB},
      {"one holding more than an idle connection is no idle one",
       {5 * kMiB, 70 * kKiB},
       {100, 0},
       5 * kMiB + 2 * kKiB,
       {2},
       {1},
       4 * kKiB},
      {"small connections meet the same bound",
       std::vector<std::uint64_t>(1000, 8 * kKiB),
       {},
       4 * kMiB,
       [] {
         std::vector<ConnectionLedger::Id> oldest(488);
         std::iota(oldest.begin(), oldest.end(), 1);
         return oldest;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLedger ledger;
    for (std::uint64_t bytes : c.held) ledger.setHeld(ledger.open(0), bytes);
    for (const auto id : c.replying) ledger.setReplying(id, true);
    // In the order they moved last, the silent longest first.
    std::vector<ConnectionLedger::Id> bySilence(c.silentMs.size());
    std::iota(bySilence.begin(), bySilence.end(), 1);
    std::stable_sort(bySilence.begin(), bySilence.end(),
                     [&](auto a, auto b) { return c.silentMs[a - 1] > c.silentMs[b - 1]; });
    for (const auto id : bySilence) ledger.progressed(id, kNow - c.silentMs[id - 1]);
    if (c.silentMs.empty()) {
      for (ConnectionLedger::Id id = 1; id <= c.held.size(); ++id) ledger.progressed(id, kNow);
    }
    const auto closed = closeWhile(ledger, [&](const ConnectionLedger& l) {
      return overBudgetVictim(l, kNow, c.idleBytes, c.budget);
    });
    EXPECT_EQ(closed, c.closed);
    EXPECT_LE(ledger.totalHeld(), c.budget);
  }
}

TEST(MemoryBudget, CapsConnectionsAtWhatTheBudgetHoldsAtRest) {
  struct Case {
    const char* name;
    int connections;
    std::vector<int> arrivals;  // progress after all were opened, in order
    std::vector<ConnectionLedger::Id> closed;
  };
  // Ten connections of 3 KiB fit in 30 KiB; the one arriving needs room.
  const std::vector<Case> cases = {
      {"room for one more", 9, {}, {}},
      {"at the cap the silent longest gives way", 10, {1, 2}, {3}},
      {"past it, until one more fits", 12, {}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLedger ledger;
    for (int i = 0; i < c.connections; ++i) ledger.open(0);
    for (int id : c.arrivals) ledger.progressed(static_cast<ConnectionLedger::Id>(id), 1);
    const auto closed = closeWhile(ledger, [&](const ConnectionLedger& l) {
      return connectionCapVictim(l, 3 * kKiB, 30 * kKiB);
    });
    EXPECT_EQ(closed, c.closed);
  }
}

}  // namespace
}  // namespace varnel::server
