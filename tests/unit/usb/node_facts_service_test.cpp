#include "pkg/usb/node_facts_service.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/support/fake_event_loop.hpp"

namespace varnel::usb {
namespace {

// The loop of the test, whose collections end when it says, with the facts
// it gives.
class FakeLoop final : public support::FakeEventLoop {
 public:
  std::optional<Result<NodeFacts>> next;
  // What each collection was told: whether the registry was old, and
  // whether the last nodes stood ("same") or were to be collected ("all").
  std::vector<std::string> told;

  // Ends the oldest collection in flight with facts.
  void finishCollection(Result<NodeFacts> facts) {
    next = std::move(facts);
    runJob();
  }
  // What the service collects with: what the test gives.
  NodeFactsService::Collect collector() {
    return [this](CollectionNeeds needs) {
      told.push_back(std::string(needs.registryOld ? "registry " : "") +
                     (needs.sameNodes ? "same" : "all"));
      return std::move(next).value();
    };
  }
};

NodeFacts factsHeldBy(std::string command, std::int64_t appeared = 100,
                      platform::FileIdentity identity = {5, 101}) {
  NodeFacts facts;
  facts.nodes.push_back({"/dev/cu.a", appeared, {{42, std::move(command)}}, identity});
  return facts;
}

// What each caller got, in order: the holder's command, "!" for an error,
// with "?" after it when the holders were not complete.
struct Replies {
  std::vector<std::string> got;
  NodeFactsService::Reply reply() {
    return [this](const Result<NodeFacts>& facts) {
      if (!facts.ok()) return got.push_back("!");
      const auto& nodes = facts.value().nodes;
      std::string text = nodes.empty() ? "-" : nodes.front().holders.front().command;
      if (!facts.value().holdersComplete) text += "?";
      got.push_back(text);
    };
  }
};

struct Fixture {
  FakeLoop loop;
  NodeFactsService service{loop, loop.collector()};
  Replies replies;
};

TEST(NodeFactsService, ConcurrentCallersShareOneCollection) {
  Fixture f;
  for (int i = 0; i < 4; ++i) f.service.request(1000, f.replies.reply());
  EXPECT_TRUE(f.replies.got.empty());  // the loop never waits for it
  EXPECT_EQ(f.loop.jobs.size(), 1u);
  f.loop.advance(150);
  f.loop.finishCollection(factsHeldBy("screen"));
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"screen", "screen", "screen", "screen"}));
  EXPECT_EQ(f.service.collectionsStarted(), 1u);
}

TEST(NodeFactsService, ReusesFactsYoungerThanTheAgeAsked) {
  struct Case {
    const char* name;
    std::int64_t later;  // ms after the collection ended
    std::uint64_t collections;
  };
  const Case cases[] = {
      {"at once", 0, 1},
      {"within the second", 999, 1},
      {"at the second", 1000, 1},
      {"past it", 1001, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.service.request(1000, f.replies.reply());
    f.loop.finishCollection(factsHeldBy("screen"));
    f.loop.advance(c.later);
    f.service.request(1000, f.replies.reply());
    EXPECT_EQ(f.service.collectionsStarted(), c.collections);
    EXPECT_EQ(f.replies.got.size(), c.collections == 1 ? 2u : 1u);
  }
}

TEST(NodeFactsService, ASlowCollectionDoesNotHoldItsCallers) {
  Fixture f;
  f.service.request(1000, f.replies.reply());
  f.loop.finishCollection(factsHeldBy("screen"));
  f.loop.advance(2000);
  f.service.request(1000, f.replies.reply());  // this collection hangs
  f.loop.advance(999);
  EXPECT_EQ(f.replies.got.size(), 1u);
  f.loop.advance(1);
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"screen", "screen?"}));
  // Later callers need not wait for it either, and start nothing more.
  f.service.request(1000, f.replies.reply());
  EXPECT_EQ(f.replies.got.back(), "screen?");
  EXPECT_EQ(f.service.collectionsStarted(), 2u);
  // When it ends at last, its facts serve again.
  f.loop.finishCollection(factsHeldBy("minicom"));
  f.service.request(1000, f.replies.reply());
  EXPECT_EQ(f.replies.got.back(), "minicom");
}

TEST(NodeFactsService, AHungFirstCollectionGivesNoNodesIncomplete) {
  Fixture f;
  f.service.request(1000, f.replies.reply());
  f.loop.advance(1000);
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"-?"}));
}

TEST(NodeFactsService, AChangeOutdatesTheFactsAndCollectsAgain) {
  Fixture f;
  f.service.request(1000, f.replies.reply());
  f.loop.finishCollection(factsHeldBy("screen"));
  // A change with nothing in flight only outdates the facts: whoever asks
  // next collects.
  f.service.changed();
  EXPECT_FALSE(f.service.current());
  EXPECT_TRUE(f.loop.jobs.empty());
  f.service.request(1000, f.replies.reply());
  EXPECT_EQ(f.loop.jobs.size(), 1u);
  f.loop.finishCollection(factsHeldBy("minicom"));
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"screen", "minicom"}));

  // A change during a collection: that one serves who asked before the
  // change; who asks after waits for the next.
  f.loop.advance(5000);
  f.service.request(1000, f.replies.reply());
  f.service.changed();
  f.service.request(1000, f.replies.reply());
  f.loop.finishCollection(factsHeldBy("cu"));
  EXPECT_EQ(f.replies.got.back(), "cu");
  EXPECT_EQ(f.replies.got.size(), 3u);
  ASSERT_EQ(f.loop.jobs.size(), 1u);
  f.loop.finishCollection(factsHeldBy("picocom"));
  EXPECT_EQ(f.replies.got.back(), "picocom");
  EXPECT_EQ(f.service.collectionsStarted(), 4u);
  EXPECT_TRUE(f.service.current());
}

TEST(NodeFactsService, TheChangeCheckRunsBeforeTheLastFactsAreJudged) {
  Fixture f;
  f.service.request(1000, f.replies.reply());
  f.loop.finishCollection(factsHeldBy("screen"));
  bool opened = false;
  f.service.setChangeCheck([&] {
    if (std::exchange(opened, false)) f.service.changed();
  });
  f.service.request(1000, f.replies.reply());
  EXPECT_TRUE(f.loop.jobs.empty()) << "nothing noted: the last facts serve";
  opened = true;
  f.service.request(1000, f.replies.reply());
  ASSERT_EQ(f.loop.jobs.size(), 1u) << "an open noted meanwhile: collected again";
  f.loop.advance(120);
  f.loop.finishCollection(factsHeldBy("minicom"));
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"screen", "screen", "minicom"}));
  EXPECT_EQ(f.service.lastCollectionMillis(), 120);
}

TEST(NodeFactsService, AFailureIsSharedLikeFacts) {
  Fixture f;
  f.service.request(1000, f.replies.reply());
  f.service.request(1000, f.replies.reply());
  f.loop.finishCollection(Error("open /dev: permission denied"));
  f.service.request(1000, f.replies.reply());
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"!", "!", "!"}));
  EXPECT_EQ(f.service.collectionsStarted(), 1u);
}

TEST(NodeFactsService, AReplyMayAskAgain) {
  Fixture f;
  f.service.request(1000, [&](const Result<NodeFacts>&) {
    f.service.changed();
    f.service.request(1000, f.replies.reply());
  });
  f.loop.finishCollection(factsHeldBy("screen"));
  ASSERT_EQ(f.loop.jobs.size(), 1u);
  f.loop.finishCollection(factsHeldBy("minicom"));
  EXPECT_EQ(f.replies.got, (std::vector<std::string>{"minicom"}));
}

TEST(NodeFactsService, KeepsTheEarliestAppearanceOfEachFile) {
  constexpr platform::FileIdentity kFirst{5, 101};
  constexpr platform::FileIdentity kReplugged{5, 202};
  struct Step {
    const char* name;
    std::int64_t seen;  // the appearance the collection reports
    platform::FileIdentity identity;
    std::int64_t served;
  };
  // A write moves a devfs node's status change time; plugged again, the node
  // is another file, with its own time.
  const Step steps[] = {
      {"first seen", 1000, kFirst, 1000},
      {"written to later", 7000, kFirst, 1000},
      {"plugged again", 9000, kReplugged, 9000},
      {"the old file's time is gone with it", 9500, kReplugged, 9000},
  };
  Fixture f;
  std::int64_t served = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    f.service.changed();
    f.service.request(1000, [&](const Result<NodeFacts>& facts) {
      served = facts.value().nodes.front().appearedMillis;
    });
    f.loop.finishCollection(factsHeldBy("screen", step.seen, step.identity));
    EXPECT_EQ(served, step.served);
  }
}

TEST(NodeFactsService, ACollectionEndingAfterTheServiceIsDropped) {
  FakeLoop loop;
  {
    NodeFactsService service(loop, loop.collector());
    service.request(1000, [](const Result<NodeFacts>&) { FAIL() << "replied after the end"; });
  }
  loop.advance(1000);
  loop.finishCollection(NodeFacts{});
}

TEST(NodeFactsService, TheRegistryIsReadAgainAfterItMayHaveChangedAndTheHoldersOnlyWhenTheyMay) {
  Fixture f;
  const auto collect = [&] {
    f.service.request(0, f.replies.reply());
    f.loop.finishCollection(factsHeldBy("screen"));
  };
  collect();            // the first: never read
  f.service.changed();  // a port opened: holders only
  collect();
  f.service.devicesChanged();  // a node came: everything
  collect();
  f.service.registryChanged();  // a follow-up: the registry alone, the nodes as they were
  collect();
  f.service.registryChanged();
  f.service.changed();  // and a port opened meanwhile
  collect();
  EXPECT_EQ(f.loop.told, (std::vector<std::string>{"registry all", "all", "registry all",
                                                   "registry same", "registry all"}));
}

TEST(NodeFactsService, ABridgeWithoutANodeWaitsTwoSecondsBeforeItIsListed) {
  Fixture f;
  NodeFacts facts = factsHeldBy("screen");
  facts.usbWithoutPort.push_back({{0x1a86, 0x7523, std::nullopt, std::nullopt, std::nullopt, "1-2"},
                                  PortlessReason::kNoDriver,
                                  std::nullopt});
  facts.usbWithoutPort.push_back({{0x2e8a, 0x0003, std::nullopt, std::nullopt, std::nullopt, "1-3"},
                                  PortlessReason::kBootloader,
                                  std::nullopt});
  std::vector<std::vector<std::string>> listed;
  const auto ask = [&] {
    f.service.request(NodeFactsService::kAnyAge, [&](const Result<NodeFacts>& got) {
      std::vector<std::string> locations;
      for (const auto& portless : got.value().usbWithoutPort) {
        locations.push_back(portless.device.location);
      }
      listed.push_back(std::move(locations));
    });
    if (!f.loop.jobs.empty()) f.loop.finishCollection(facts);
  };
  ask();
  // The bootloader at once; the bridge's node may be on its way.
  const std::int64_t start = f.loop.steadyMillis();
  EXPECT_EQ(f.service.portlessDueMillis(), start + NodeFactsService::kNoDriverMillis);
  f.loop.advance(NodeFactsService::kNoDriverMillis - 1);
  ask();  // nothing changed: the same facts
  f.loop.advance(1);
  ask();  // due: collected again, and the bridge is still without a node
  EXPECT_EQ(listed, (std::vector<std::vector<std::string>>{{"1-3"}, {"1-3"}, {"1-2", "1-3"}}));
  EXPECT_EQ(f.service.collectionsStarted(), 2u);
  EXPECT_FALSE(f.service.portlessDueMillis());
}

}  // namespace
}  // namespace varnel::usb
