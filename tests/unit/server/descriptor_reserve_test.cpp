#include "pkg/server/descriptor_reserve.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/unit/server/close_while.hpp"

namespace varnel::server {
namespace {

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

}  // namespace
}  // namespace varnel::server
