/*
 * Checks how many connections the descriptor limit leaves room for, and which are closed when one
 * more is about to arrive. The second test builds a ledger from each case, then lets closeWhile
 * apply descriptorVictim until it names none, so both the choice and the stopping point are
 * tested.
 */
#include "pkg/server/descriptor_reserve.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/unit/server/close_while.hpp"

namespace varnel::server {
namespace {

TEST(DescriptorReserve, RoomForConnectionsIsWhatTheReserveAndTheRestLeave) {
  // Unsigned operands: with 16 reserved, {24, 8} leaves exactly 0, while {10, 8} would wrap round
  // to a huge number if subtracted plainly.
  EXPECT_EQ(connectionRoom({1024, 8}), 1024u - 8 - kReservedDescriptors);
  EXPECT_EQ(connectionRoom({24, 8}), 0u);
  EXPECT_EQ(connectionRoom({10, 8}), 0u) << "never below none";
}

TEST(DescriptorReserve, ClosesOnlyNearTheLimitTheOneSilentLongest) {
  struct Case {
    const char* name;
    int connections;
    std::vector<int> replying;  // each may hold a file
    std::vector<int> arrivals;  // last bytes after all were opened, in order
    // The limit, then the descriptors open besides connections; it stays fixed while victims are
    // closed.
    DescriptorUse use;
    std::vector<ConnectionLedger::Id> closed;
  };
  // A reply counts two. Four connections with two replying need 8 + 4 + 2 + 1 + 16 = 31 against
  // 29: closing two idle ones is enough, and so is closing one reply.
  const std::vector<Case> cases = {
      {"plenty left", 100, {}, {}, {1024, 8}, {}},
      // 8 + 3 + 1 arriving + 16 reserved = 28: fits exactly.
      {"the reserve just fits", 3, {}, {}, {28, 8}, {}},
      {"one over: the oldest", 4, {}, {}, {28, 8}, {1}},
      {"the silent longest, not the first", 4, {}, {1, 2}, {28, 8}, {3}},
      {"replies that move are spared and counted twice", 4, {1, 2}, {1, 2}, {29, 8}, {3, 4}},
      {"a reply whose client took nothing longest goes", 4, {1, 2}, {2, 3, 4}, {29, 8}, {1}},
      {"only replies left: the stalled ones go", 3, {1, 2, 3}, {1}, {27, 8}, {2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionLedger ledger;
    // Ids count from 1 in opening order, which the tables rely on; of those never heard from
    // again, the lowest goes first.
    for (int i = 0; i < c.connections; ++i) ledger.open(0);
    for (int id : c.replying) ledger.setReplying(static_cast<ConnectionLedger::Id>(id), true);
    for (int id : c.arrivals) ledger.progressed(static_cast<ConnectionLedger::Id>(id), 1);
    const auto closed =
        closeWhile(ledger, [&](const ConnectionLedger& l) { return descriptorVictim(l, c.use); });
    EXPECT_EQ(closed, c.closed);
  }
}

}  // namespace
}  // namespace varnel::server
