/*
 * Runs short scripts of connection reports against a ConnectionRegistry and checks whom it asks to
 * stop, in which mode, and how often it signals the end of a burst. Each case gets a fresh
 * registry, four fake connections and a clock that moves only when a step says so, so the order of
 * the steps alone decides the outcome. The fakes just record the requests, and their lists are
 * compared once the script has ended.
 */
#include "pkg/server/connection_registry.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "pkg/server/memory_budget.hpp"

namespace varnel::server {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;

// Records the registry's requests to stop instead of closing anything.
struct FakeConnection final : RegisteredConnection {
  // A stopped fake stays entered until a kLeave step, so a script can go on sending late reports
  // for an id that was already told to stop.
  void stop(StopMode mode) override { stops.push_back(mode); }
  // Asking clears the flag, so one kTakes step counts as progress once, whenever the registry next
  // asks.
  bool clientTookBytes() override { return std::exchange(took, false); }
  // A list and not a flag, so that a second request to the same connection fails the comparison.
  std::vector<StopMode> stops;
  bool took = false;
};

// What one connection, named by its index, reports to the registry.
struct Step {
  enum Kind {
    kHold,
    kArrive,
    kReplying,
    kReplied,
    kTakes,
    kLeave,
    kStopStalestIdle,
    kWait,
    // Sends shared buffer number `piece`, of `bytes`, in the place of any
    // before; kShareNothing lets go.
    kShare,
    kShareNothing,
  } kind;
  // Must be 0 to 3 in every step, since the id is looked up before the kind is known; kWait and
  // kStopStalestIdle then ignore it.
  int connection;
  // The new total for kHold, not an addition to the last one; for kWait, the time to add to the
  // clock.
  std::uint64_t bytes = 0;
  int piece = 0;
};

// Late reports are caught by their size: connection 0 is stopped at 8 MiB past the budget and then
// claims twice the budget. Were that counted, another connection would have to go; ignored, 1 and
// 2 together stay 8 MiB below the budget.
TEST(ConnectionRegistry, StopsConnectionsAndIgnoresWhatStoppedOnesReport) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // How each of four connections was asked to stop.
    std::array<std::vector<StopMode>, 4> stops;
    // Expected runs of the burst end callback over the whole script. A stopped connection that
    // then leaves adds none.
    int releases;
  };
  const auto kAbort = StopMode::kAbortive;
  // Taken from the real budget so that sums stay right if it changes: two halves and 8 MiB are
  // past it by exactly 8 MiB.
  const std::uint64_t kHalf = kClientMemoryBudget / 2;
  // Connection 0 holds half the budget while its client takes bytes, 1 holds
  // a quarter in silence, and 2 arrives with more than is left.
  const std::vector<Step> zeroTakesBytesPastTheBudget = {
      {Step::kHold, 0, kHalf}, {Step::kWait, 0, 1000},
      {Step::kArrive, 1},      {Step::kHold, 1, kHalf / 2},
      {Step::kWait, 0, 500},   {Step::kTakes, 0},
      {Step::kArrive, 2},      {Step::kHold, 2, kHalf / 2 + kMiB}};
  // Takes the first steps by value and appends to that copy, so the shared script can serve
  // several cases. In that script the total ends 1 MiB past the budget at time 1500. Connection 0
  // has just moved while 1 last did at 1000, so 1 goes although it holds half as much.
  const auto then = [](std::vector<Step> first, const std::vector<Step>& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
  };
  // Shared buffers are told by whom they are charged to. With the old 30 MiB buffer left to
  // connection 2 alone, the new one counted once and 6 MiB more, the total is 66 MiB and 2 is the
  // largest. When 0 leaves the 32 MiB buffer, 1 carries all of it and outweighs the 30 MiB of 2,
  // so 1 is the one to go.
  const std::vector<Case> cases = {
      {"within budget nobody stops", {{Step::kHold, 0, kHalf}, {Step::kHold, 1, kHalf / 2}}, {}, 0},
      {"the caller itself is the largest holder",
       {{Step::kHold, 0, kHalf}, {Step::kHold, 1, kHalf + 8 * kMiB}, {Step::kLeave, 1}},
       {{{}, {kAbort}, {}, {}}},
       0},
      {"another is larger: it goes, not the caller",
       {{Step::kHold, 0, kHalf + 8 * kMiB}, {Step::kHold, 1, kHalf}},
       {{{kAbort}, {}, {}, {}}},
       0},
      {"a closed id reports late: nothing changes",
       {{Step::kHold, 0, kHalf + 8 * kMiB},
        {Step::kHold, 1, kHalf},
        {Step::kHold, 0, 2 * kClientMemoryBudget},
        {Step::kArrive, 0},
        {Step::kReplying, 0},
        {Step::kLeave, 0},
        {Step::kHold, 2, kHalf - 8 * kMiB}},
       {{{kAbort}, {}, {}, {}}},
       0},
      {"past the budget, who held most for longest without progress",
       {{Step::kHold, 0, kHalf / 2},
        {Step::kWait, 0, 1000},
        {Step::kArrive, 1},
        {Step::kHold, 1, kHalf / 2},
        {Step::kArrive, 2},
        {Step::kHold, 2, kHalf / 2},
        {Step::kArrive, 3},
        {Step::kHold, 3, kHalf / 2 + kMiB}},
       {{{kAbort}, {}, {}, {}}},
       0},
      // Connection 0's reply waits for room in its socket, but its client reads.
      {"a reply whose client takes bytes is active",
       then({{Step::kReplying, 0}}, zeroTakesBytesPastTheBudget),
       {{{}, {kAbort}, {}, {}}},
       0},
      // Replies that end before and after it leave its client's progress seen.
      {"replies come and go around one whose client takes bytes",
       then({{Step::kReplying, 3},
             {Step::kReplying, 0},
             {Step::kReplying, 1},
             {Step::kReplied, 3},
             {Step::kReplied, 1}},
            zeroTakesBytesPastTheBudget),
       {{{}, {kAbort}, {}, {}}},
       0},
      {"a reply whose client takes nothing is silent",
       {{Step::kReplying, 0},
        {Step::kHold, 0, kHalf},
        {Step::kWait, 0, 1000},
        {Step::kArrive, 1},
        {Step::kHold, 1, kHalf / 2},
        {Step::kWait, 0, 500},
        {Step::kArrive, 2},
        {Step::kHold, 2, kHalf / 2 + kMiB}},
       {{{kAbort}, {}, {}, {}}},
       0},
      {"out of descriptors the idle one silent longest goes, gently",
       {{Step::kReplying, 0}, {Step::kArrive, 1}, {Step::kStopStalestIdle, 0}},
       {{{}, {}, {StopMode::kGraceful}, {}}},
       0},
      {"a release triggers the burst end once",
       {{Step::kHold, 0, 16 * kMiB},
        {Step::kHold, 0, 0},
        {Step::kHold, 0, 0},
        {Step::kLeave, 0},
        {Step::kLeave, 1}},
       {},
       1},
      {"leaving releases too",
       {{Step::kHold, 0, 16 * kMiB}, {Step::kHold, 1, kMiB}, {Step::kLeave, 0}},
       {},
       1},
      // Three readers of one 40 MiB event: 120 MiB if each counted it.
      {"a buffer sent by many counts once",
       {{Step::kShare, 0, 40 * kMiB},
        {Step::kShare, 1, 40 * kMiB},
        {Step::kShare, 2, 40 * kMiB},
        {Step::kHold, 3, 20 * kMiB}},
       {},
       0},
      {"a reader left alone with an old buffer carries all of it",
       {{Step::kShare, 0, 30 * kMiB},
        {Step::kShare, 1, 30 * kMiB},
        {Step::kShare, 2, 30 * kMiB},
        {Step::kShare, 0, 30 * kMiB, 1},
        {Step::kShare, 1, 30 * kMiB, 1},
        {Step::kHold, 3, 6 * kMiB}},
       {{{}, {}, {kAbort}, {}}},
       0},
      {"the share of one that leaves or lets go passes to the others",
       {{Step::kHold, 2, 30 * kMiB},
        {Step::kShare, 0, 32 * kMiB},
        {Step::kShare, 1, 32 * kMiB},
        {Step::kLeave, 0},
        {Step::kHold, 3, 4 * kMiB}},
       {{{}, {kAbort}, {}, {}}},
       0},
      // Its end is a burst's end too.
      {"a buffer let go of by all counts no more",
       {{Step::kShare, 0, 40 * kMiB},
        {Step::kShare, 1, 40 * kMiB},
        {Step::kShareNothing, 0},
        {Step::kShareNothing, 1},
        {Step::kHold, 3, 40 * kMiB}},
       {},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int releases = 0;
    std::uint64_t now = 0;
    // Both callbacks refer to the locals above, so the script moves the registry's clock just by
    // changing `now`.
    ConnectionRegistry registry([&] { ++releases; }, [&] { return now; });
    std::array<FakeConnection, 4> connections;
    // Only the addresses matter: each stands for one buffer, while its size comes from the step,
    // so no 40 MiB need be allocated.
    const std::array<char, 2> pieces{};
    std::array<ConnectionRegistry::Id, 4> ids{};
    // All enter at time 0 in index order. The idle case leans on this: 2 and 3 are equally silent,
    // and 2, which entered first, is expected to go.
    for (std::size_t i = 0; i < connections.size(); ++i) ids[i] = registry.enter(connections[i]);
    for (const Step& step : c.steps) {
      const auto id = ids[static_cast<std::size_t>(step.connection)];
      switch (step.kind) {
        case Step::kHold:
          registry.hold(id, step.bytes);
          break;
        case Step::kArrive:
          registry.progressed(id);
          break;
        case Step::kReplying:
          registry.setReplying(id, true);
          break;
        case Step::kReplied:
          registry.setReplying(id, false);
          break;
        case Step::kTakes:
          // Tells the registry nothing; it has to find out by asking clientTookBytes().
          connections[static_cast<std::size_t>(step.connection)].took = true;
          break;
        case Step::kLeave:
          registry.leave(id);
          break;
        case Step::kWait:
          now += step.bytes;
          break;
        case Step::kStopStalestIdle:
          EXPECT_TRUE(registry.stopStalestIdle());
          break;
        case Step::kShare: {
          const SharedPiece piece{&pieces[static_cast<std::size_t>(step.piece)], step.bytes};
          // Replaces the connection's earlier list, which is how a step with piece 1 also lets go
          // of piece 0.
          registry.holdShared(id, {&piece, 1});
          break;
        }
        case Step::kShareNothing:
          registry.holdShared(id, {});
          break;
      }
    }
    // A connection the case leaves out has an empty list here and must not have been asked at all.
    for (std::size_t i = 0; i < connections.size(); ++i) {
      EXPECT_EQ(connections[i].stops, c.stops[i]) << "connection " << i;
    }
    EXPECT_EQ(releases, c.releases);
  }
}

}  // namespace
}  // namespace varnel::server
