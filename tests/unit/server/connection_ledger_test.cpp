/*
 * Drives a ledger by hand, feeding the ids that open returns into later calls, and checks its
 * totals and the order in which it names connections to close.
 */
#include "pkg/server/connection_ledger.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace varnel::server {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(ConnectionLedger, KeepsCountsAndForgetsTwiceClosedConnections) {
  ConnectionLedger ledger;
  const auto a = ledger.open(0);
  const auto b = ledger.open(0);
  ledger.setHeld(a, 3 * kMiB);
  ledger.setHeld(b, 1 * kMiB);
  ledger.setReplying(b, true);
  EXPECT_EQ(ledger.count(), 2u);
  EXPECT_EQ(ledger.replyingCount(), 1u);
  EXPECT_EQ(ledger.totalHeld(), 4 * kMiB);
  ledger.close(b);
  // The second close must not take b's 1 MiB off again: 4 - 1 leaves 3 MiB, not 2.
  ledger.close(b);
  ledger.setHeld(b, 9 * kMiB);  // a closed connection's late report changes nothing
  ledger.progressed(b, 5);
  EXPECT_EQ(ledger.count(), 1u);
  EXPECT_EQ(ledger.replyingCount(), 0u);
  EXPECT_EQ(ledger.totalHeld(), 3 * kMiB);
  EXPECT_EQ(ledger.worstHolder(10), a);
  ledger.setHeld(a, 0);
  // With zero bytes held, a is no candidate, though it is still open.
  EXPECT_EQ(ledger.worstHolder(10), std::nullopt);
}

TEST(ConnectionLedger, AReplyThatEndsKeepsItsPlaceByLastProgress) {
  ConnectionLedger ledger;
  const auto a = ledger.open(0);
  const auto b = ledger.open(0);
  const auto c = ledger.open(0);
  ledger.setReplying(a, true);  // a download whose client took nothing
  EXPECT_EQ(ledger.stalestIdle(), b);
  EXPECT_EQ(ledger.silentLongest(), a);
  ledger.progressed(b, 1);
  ledger.setReplying(a, false);
  // a's last progress is still older than c's and b's.
  std::vector<ConnectionLedger::Id> order;
  // All three opened at time 0, so the tie goes by opening order, a then c, while b moved at 1 and
  // comes last. Closing each one named is what ends the loop.
  while (const auto idle = ledger.stalestIdle()) {
    order.push_back(*idle);
    ledger.close(*idle);
  }
  EXPECT_EQ(order, (std::vector<ConnectionLedger::Id>{a, c, b}));
}

}  // namespace
}  // namespace varnel::server
