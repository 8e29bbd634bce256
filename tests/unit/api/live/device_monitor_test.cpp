/*
 * Checks when the device monitor turns changes in a watched directory into rescans and holder
 * walks, and how many it makes. The tests run on a loop whose clock moves when they advance it. A
 * typical test changes the directory, has announceNotes() deliver the notes, advances the clock
 * and lets finishCollections() complete the work started. It then compares a counter with its
 * earlier value, or reads what the subscriber was sent. The cases cover bursts, idle time, opens
 * that are seen or unseen, and a watch that fails or loses its directory.
 */
#include "pkg/api/live/device_monitor.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <system_error>

#include "tests/unit/api/live/live_wing.hpp"

namespace varnel::api {
namespace {

using testing::LiveWing;
using testing::sentTo;

// A wing with one reader, its first state taken.
struct Listened {
  // The reader subscribes before the collections are finished, so the first state reaches it and
  // is then read and thrown away. What a test reads later was therefore caused by the test's own
  // steps.
  explicit Listened(bool seesOpens = true) : wing({"cu.a", "tty.a"}, seesOpens) {
    wing.live->start();
    reader = wing.live->subscribe();
    wing.finishCollections();
    static_cast<void>(sentTo(*reader));
  }
  [[nodiscard]] std::uint64_t refreshes() const { return wing.live->refreshesStarted(); }

  // Members are destroyed in reverse order, so the reader goes before the wing that handed it out.
  LiveWing wing;
  std::shared_ptr<EventSubscription> reader;
};

// ASSERT_GE needs a function that returns void. When the open fails it leaves this helper, but the
// calling test goes on.
void openAndClose(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
}

TEST(DeviceMonitor, ABurstIsRescannedOnceItSettlesOrAtItsLongest) {
  struct Case {
    const char* name;
    int notes;           // one every 2 ms, each a node made
    std::int64_t until;  // from the first note
    std::int64_t rescannedAt;
  };
  const Case cases[] = {
      {"four notes 2 ms apart: 5 ms after the last", 4, 20, 6 + DeviceMonitor::kSettleMillis},
      {"one that never pauses: at the burst's longest", 40, 49,
       DeviceMonitor::kLongestSettleMillis},
  };
  // With notes at 0, 2, 4 and 6 ms, the settle time counts from 6. Forty notes span about 80 ms
  // with gaps shorter than the settle time, so there the upper limit decides.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listened l;
    const std::uint64_t before = l.refreshes();
    const std::int64_t start = l.wing.loop.now;
    std::int64_t rescanned = -1;
    for (int i = 0; i < c.notes && rescanned < 0; ++i) {
      l.wing.dev.add("cu.n" + std::to_string(i));
      ASSERT_TRUE(l.wing.announceNotes());
      // Steps of 1 ms date the rescan exactly, and two of them make the 2 ms between notes.
      for (int step = 0; step < 2 && rescanned < 0; ++step) {
        l.wing.loop.advance(1);
        if (l.refreshes() > before) rescanned = l.wing.loop.now - start;
      }
    }
    // The limit of 100 ms ends the loop when no rescan comes; rescanned then stays -1 and the
    // comparison fails.
    while (rescanned < 0 && l.wing.loop.now - start < 100) {
      l.wing.loop.advance(1);
      if (l.refreshes() > before) rescanned = l.wing.loop.now - start;
    }
    EXPECT_EQ(rescanned, c.rescannedAt);
  }
}

TEST(DeviceMonitor, FollowUpsComeFromTheBurstsFirstNoteAndANewBurstMovesThem) {
  Listened l;
  const std::int64_t start = l.wing.loop.now;
  // Tests one exact moment, given in ms from start. The clock stops 1 ms short, where no refresh
  // may have come, and the last 1 ms must bring exactly one. For 5, with the clock still at start,
  // it advances 4 and then 1. The moment has to lie ahead of the clock.
  auto refreshedAt = [&](std::int64_t from) {
    const std::uint64_t before = l.refreshes();
    l.wing.loop.advance(from + start - l.wing.loop.now - 1);
    if (l.refreshes() != before) return false;
    l.wing.loop.advance(1);
    return l.refreshes() == before + 1;
  };
  l.wing.dev.add("cu.plugged");
  ASSERT_TRUE(l.wing.announceNotes());
  EXPECT_TRUE(refreshedAt(DeviceMonitor::kSettleMillis));
  EXPECT_TRUE(refreshedAt(DeviceMonitor::kFollowUpMillis[0]));
  // Another plug before the second follow-up: its own three rescans, and
  // the old follow-up no more.
  l.wing.loop.advance(500 - (l.wing.loop.now - start));
  // The clock now stands at start + 500, which is why the second burst's moments are all written
  // as 500 plus a constant.
  l.wing.dev.add("cu.second");
  ASSERT_TRUE(l.wing.announceNotes());
  EXPECT_TRUE(refreshedAt(500 + DeviceMonitor::kSettleMillis));
  EXPECT_TRUE(refreshedAt(500 + DeviceMonitor::kFollowUpMillis[0]));
  const std::uint64_t before = l.refreshes();
  // Stops 1 ms before the second burst's last follow-up. The refreshedAt() call below then
  // advances by 0 and by 1.
  l.wing.loop.advance(500 + DeviceMonitor::kFollowUpMillis[1] - 1 - (l.wing.loop.now - start));
  EXPECT_EQ(l.refreshes(), before) << "the first burst's last follow-up was moved";
  EXPECT_TRUE(refreshedAt(500 + DeviceMonitor::kFollowUpMillis[1]));
}

TEST(DeviceMonitor, EntriesThatAreNoPortsCostNoMoreThanTheHoldersRate) {
  // A terminal's pseudo-terminal on a Mac, another device: made and removed,
  // three times a second for six seconds.
  const auto churn = [](Listened& l) {
    // Six rounds of three names, each 160 ms present and 160 ms gone, take 18 * 320 = 5760 ms.
    for (int round = 0; round < 6; ++round) {
      for (const char* name : {"ttys003", "null", "cu"}) {
        l.wing.dev.add(name);
        ASSERT_TRUE(l.wing.announceNotes());
        l.wing.loop.advance(160);
        ::unlink(l.wing.path(name).c_str());
        ASSERT_TRUE(l.wing.announceNotes());
        l.wing.loop.advance(160);
        l.wing.finishCollections();
      }
    }
  };
  {
    SCOPED_TRACE("a Mac: the holders' poll alone, every two seconds");
    Listened quiet(false);
    Listened busy(false);
    const std::uint64_t quietBefore = quiet.refreshes();
    const std::uint64_t busyBefore = busy.refreshes();
    // The quiet wing gets the same 5760 ms in 18 steps, with collections finished as often, so
    // equal counts mean that the notes added no refresh.
    for (int i = 0; i < 18; ++i) {
      quiet.wing.loop.advance(320);
      quiet.wing.finishCollections();
    }
    churn(busy);
    EXPECT_EQ(busy.refreshes() - busyBefore, quiet.refreshes() - quietBefore);
  }
  {
    SCOPED_TRACE("where opens are seen: one refresh per holders' period at most");
    Listened l;
    const std::uint64_t before = l.refreshes();
    churn(l);
    // At a period of two seconds, 5760 / 2000 gives 2, and the 1 added covers the period already
    // begun: at most 3 refreshes for 36 announced changes.
    const std::uint64_t periods = 18 * 320 / DeviceMonitor::kHolderPeriodMillis + 1;
    EXPECT_GE(l.refreshes() - before, 1u) << "a drive may be a board in its bootloader";
    EXPECT_LE(l.refreshes() - before, periods);
  }
}

TEST(DeviceMonitor, IdleItHoldsNoTimerAndAChangeOnlyMarksTheFactsOld) {
  LiveWing wing;
  wing.live->start();
  EXPECT_TRUE(wing.loop.timers.empty());
  wing.finishCollections();
  EXPECT_EQ(wing.facts.collectionsStarted(), 0u) << "nobody asked";

  struct Step {
    const char* what;
    std::function<void()> act;
  };
  const Step steps[] = {
      {"a node plugged", [&] { wing.dev.add("cu.b"); }},
      {"a node opened", [&] { openAndClose(wing.path("cu.a")); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    // Facts collected and current, then the change.
    bool replied = false;
    // Both steps share one wing, so the facts are made current again each time. Otherwise the
    // second step would find them old because of the first.
    wing.facts.request(usb::NodeFactsService::kAnyAge,
                       [&](const Result<usb::NodeFacts>&) { replied = true; });
    wing.finishCollections();
    ASSERT_TRUE(replied && wing.facts.current());
    step.act();
    ASSERT_TRUE(wing.announceNotes());
    // This is far longer than the settle time, so a collection that was merely delayed would show
    // up as well.
    wing.loop.advance(2000);
    EXPECT_FALSE(wing.facts.current());
    EXPECT_TRUE(wing.loop.jobs.empty()) << "no collection starts by itself";
    EXPECT_TRUE(wing.loop.timers.empty());
  }
}

TEST(DeviceMonitor, ARequestSeesAnOpenTheLoopHasNotReadYet) {
  LiveWing wing;
  wing.live->start();
  wing.facts.request(usb::NodeFactsService::kAnyAge, [](const Result<usb::NodeFacts>&) {});
  wing.finishCollections();
  const std::uint64_t before = wing.facts.collectionsStarted();
  // announceNotes() is left out here on purpose. The extra collection shows that the request
  // itself picks up pending notes before it relies on the facts it has.
  openAndClose(wing.path("tty.a"));
  // The watch's descriptor is readable, but the loop has not said so.
  wing.facts.request(usb::NodeFactsService::kAnyAge, [](const Result<usb::NodeFacts>&) {});
  EXPECT_EQ(wing.facts.collectionsStarted(), before + 1);
}

TEST(DeviceMonitor, OpensInALoopCostOneHolderWalkPerPeriodTheFirstAtOnce) {
  Listened l;
  const std::uint64_t before = l.wing.facts.collectionsStarted();
  openAndClose(l.wing.path("cu.a"));
  ASSERT_TRUE(l.wing.announceNotes());
  l.wing.loop.advance(DeviceMonitor::kSettleMillis);
  EXPECT_EQ(l.wing.facts.collectionsStarted(), before + 1) << "the first at once";
  l.wing.finishCollections();
  // Ten seconds of a program opening the node every 10 ms.
  for (int i = 0; i < 1000; ++i) {
    openAndClose(l.wing.path("cu.a"));
    ASSERT_TRUE(l.wing.announceNotes());
    l.wing.loop.advance(10);
    l.wing.finishCollections();
  }
  // The 1 taken off is the walk for the first open, checked above. The 1000 opens span 10 000 ms,
  // which allows 5 walks at a period of 2000 ms. The lower bound shows that steady opens do not
  // postpone the walk for good.
  const std::uint64_t walks = l.wing.facts.collectionsStarted() - before - 1;
  EXPECT_GE(walks, 4u);
  EXPECT_LE(walks, 10'000 / DeviceMonitor::kHolderPeriodMillis);
}

TEST(DeviceMonitor, ListenersGetAHeartbeatAndHoldersPolledWhereOpensGoUnseen) {
  struct Case {
    const char* name;
    bool seesOpens;
    std::uint64_t walksIn15s;
  };
  const Case cases[] = {
      {"opens seen: a heartbeat alone", true, 0},
      {"opens unseen (macOS): the holders every period", false,
       15'000 / DeviceMonitor::kHolderPeriodMillis},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Listened l(c.seesOpens);
    const std::uint64_t before = l.wing.facts.collectionsStarted();
    // One second at a time lets a walk be finished before the next is due. In the unseen case,
    // integer division makes 15 000 / 2000 come to 7 walks.
    for (int s = 0; s < 15; ++s) {
      l.wing.loop.advance(1000);
      l.wing.finishCollections();
    }
    EXPECT_EQ(l.wing.facts.collectionsStarted() - before, c.walksIn15s);
    const auto sent = sentTo(*l.reader);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), "heartbeat");
    // The reader gone, the tick ends at its next turn.
    l.reader.reset();
    l.wing.loop.advance(EventFeed::kHeartbeatMillis);
    EXPECT_TRUE(l.wing.loop.timers.empty());
  }
}

TEST(DeviceMonitor, AWaitThatFailsFallsBackToRescansEverySecondWhileListened) {
  Listened l;
  // What xnu answers when Asio before Boost 1.86 switches a kqueue to
  // non-blocking before waiting on it.
  ASSERT_TRUE(l.wing.loop.endWait(
      l.wing.live->monitor().watchFd(),
      Error::fromCode("await",
                      std::make_error_code(std::errc::inappropriate_io_control_operation))));
  EXPECT_EQ(l.wing.live->monitor().watchFd(), -1);
  // This node is not announced, and the watch is already gone, so a timed rescan has to find it.
  l.wing.dev.add("cu.unseen");
  l.wing.loop.advance(DeviceMonitor::kFallbackRescanMillis);
  l.wing.finishCollections();
  const auto sent = sentTo(*l.reader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent.front().find("\"added\":[\"" + l.wing.path("cu.unseen") + "\"]"),
            std::string::npos)
      << sent.front();
  EXPECT_TRUE(l.wing.live->holdersMayLag());
  l.reader.reset();
  const std::uint64_t refreshes = l.refreshes();
  l.wing.dev.add("cu.later");
  l.wing.loop.advance(EventFeed::kHeartbeatMillis);
  EXPECT_EQ(l.refreshes(), refreshes) << "nobody listens: no rescans";
  EXPECT_TRUE(l.wing.loop.timers.empty());
}

TEST(DeviceMonitor, ALostDirectoryWatchIsOpenedAgainOnWhatIsThereNow) {
  Listened l;
  const std::string dir = l.wing.dev.path();
  const std::string old = dir + ".old";
  // The directory replaced by another under its name (a devfs mounted again).
  ASSERT_EQ(std::rename(dir.c_str(), old.c_str()), 0);
  ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
  // Made before the notes are read, this node exists before the new watch does. The rescan has to
  // find it, since the new watch gets no note of it.
  l.wing.dev.add("cu.fresh");
  ASSERT_TRUE(l.wing.announceNotes());
  ASSERT_NE(l.wing.live->monitor().watchFd(), -1);
  EXPECT_EQ(l.wing.loop.waits.size(), 1u) << "the new watch awaited once";
  l.wing.loop.advance(DeviceMonitor::kSettleMillis);
  l.wing.finishCollections();
  auto sent = sentTo(*l.reader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent.front().find("\"added\":[\"" + l.wing.path("cu.fresh") + "\"]"), std::string::npos)
      << sent.front();
  // The new directory's own notes come.
  l.wing.dev.add("cu.later");
  ASSERT_TRUE(l.wing.announceNotes());
  l.wing.loop.advance(DeviceMonitor::kSettleMillis);
  l.wing.finishCollections();
  sent = sentTo(*l.reader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent.front().find("\"added\":[\"" + l.wing.path("cu.later") + "\"]"), std::string::npos)
      << sent.front();
  // rmdir() takes an empty directory, so the nodes go first. That frees the name for the original
  // directory to be moved back.
  for (const char* name : {"cu.fresh", "cu.later"}) ::unlink(l.wing.path(name).c_str());
  ::rmdir(dir.c_str());
  ASSERT_EQ(std::rename(old.c_str(), dir.c_str()), 0);
}

}  // namespace
}  // namespace varnel::api
