/*
 * Checks the state text that subscribers receive, built from a scan of the device directory and
 * the collected facts about who holds the nodes. A test changes the directory, the holders or the
 * failure setting, triggers a rescan directly or through announced notes, and then searches the
 * JSON that sentTo() returns. The cases cover unchanged states, errors in either half, a
 * collection that hangs, and changes made while nobody listens.
 */
#include "pkg/api/live/live_state.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "pkg/base/clock.hpp"
#include "tests/unit/api/live/live_wing.hpp"

namespace varnel::api {
namespace {

using testing::LiveWing;
using testing::sentTo;

// A plain search in the text, so the expected parts also fix the order of neighbouring fields and
// the absence of spaces.
bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LiveState, TheFirstStateIsSentThenOnlyWhatDiffers) {
  LiveWing wing;
  wing.live->start();
  auto reader = wing.live->subscribe();
  ASSERT_NE(reader, nullptr);
  wing.finishCollections();
  const auto first = sentTo(*reader);
  ASSERT_EQ(first.size(), 1u) << "the first state, though nothing changed";
  EXPECT_TRUE(has(first.front(), "\"added\":[\"" + wing.path("cu.a") + "\",\"" +
                                     wing.path("tty.a") + "\"],\"removed\":[]"))
      << first.front();

  wing.live->rescan();
  wing.finishCollections();
  EXPECT_TRUE(sentTo(*reader).empty()) << "the same state is not sent again";

  // A holder that came: the facts are marked old, the holders walked again.
  wing.holders["cu.a"] = "screen";
  // The holders live in the wing and not in the directory, so no note reports this change and the
  // facts have to be marked old by hand.
  wing.facts.changed();
  wing.live->rescan();
  wing.finishCollections();
  const auto held = sentTo(*reader);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(has(held.front(), "\"command\":\"screen\"")) << held.front();
  EXPECT_TRUE(has(held.front(), "\"added\":[],\"removed\":[]")) << held.front();
}

TEST(LiveState, ANodeBornWhileWatchedIsDatedByTheNote) {
  LiveWing wing;
  wing.live->start();
  auto reader = wing.live->subscribe();
  wing.finishCollections();
  static_cast<void>(sentTo(*reader));

  // The birth is dated by the system's clock and not by the loop's, so two readings around the
  // announcement bracket it. The loop's clock moves after the second reading.
  const std::int64_t before = unixMillisNow();
  wing.dev.add("cu.new");
  ASSERT_TRUE(wing.announceNotes());
  const std::int64_t after = unixMillisNow();
  wing.loop.advance(10);
  wing.finishCollections();
  const auto sent = sentTo(*reader);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& state = sent.front();
  const std::string key = "\"path\":\"" + wing.path("cu.new") + "\",\"appeared_ms\":";
  const auto at = state.find(key);
  ASSERT_NE(at, std::string::npos) << state;
  // stoll() stops at the first character that is not a digit, so the rest of the JSON after the
  // number does no harm.
  const std::int64_t appeared = std::stoll(state.substr(at + key.size()));
  EXPECT_GE(appeared, before);
  EXPECT_LE(appeared, after);
  EXPECT_TRUE(has(state, "\"path\":\"" + wing.path("cu.a") + "\",\"appeared_ms\":100"))
      << "a node there from the start keeps the file system's time";
}

TEST(LiveState, AFailedScanOrCollectionIsSentAsItsError) {
  LiveWing wing;
  wing.live->start();
  auto reader = wing.live->subscribe();
  wing.finishCollections();
  static_cast<void>(sentTo(*reader));

  wing.failure = "open /dev: permission denied";
  wing.facts.changed();
  wing.live->rescan();
  wing.finishCollections();
  auto sent = sentTo(*reader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(has(sent.front(), "\"facts\":null,\"facts_error\":\"open /dev: permission denied\""))
      << sent.front();

  wing.failure.clear();
  const std::string moved = wing.dev.path() + ".moved";
  ASSERT_EQ(std::rename(wing.dev.path().c_str(), moved.c_str()), 0);
  wing.live->rescan();
  wing.finishCollections();
  // The directory is moved back before the next assertions, because a failing ASSERT leaves the
  // test at once and would skip this step.
  ASSERT_EQ(std::rename(moved.c_str(), wing.dev.path().c_str()), 0);
  sent = sentTo(*reader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(has(sent.front(), "{\"scan\":null,\"scan_error\":\"")) << sent.front();
}

TEST(LiveState, DuringAStuckCollectionTheFreshListingComesWithTheLastHolders) {
  LiveWing wing;
  wing.holders["cu.a"] = "screen";
  wing.live->start();
  auto reader = wing.live->subscribe();
  wing.finishCollections();
  static_cast<void>(sentTo(*reader));

  wing.dev.add("cu.b");
  ASSERT_TRUE(wing.announceNotes());
  wing.loop.advance(DeviceMonitor::kSettleMillis);
  ASSERT_EQ(wing.loop.jobs.size(), 1u) << "a collection in flight, which never ends";
  // finishCollections() is not called, so the job stays in flight. Once the patience has run out,
  // the state goes out with the new listing beside the holders of the previous collection, marked
  // as incomplete.
  wing.loop.advance(usb::NodeFactsService::kPatienceMillis);
  const auto sent = sentTo(*reader);
  ASSERT_EQ(sent.size(), 1u);
  const std::string& state = sent.front();
  EXPECT_TRUE(has(state, "\"added\":[\"" + wing.path("cu.b") + "\"]")) << state;
  EXPECT_TRUE(has(state, "\"path\":\"" + wing.path("cu.b") + "\"")) << state;
  EXPECT_TRUE(has(state, "\"command\":\"screen\"")) << state;
  EXPECT_TRUE(has(state, "\"holders_complete\":false")) << state;
}

TEST(LiveState, AReaderAfterAQuietChangeGetsTheStateOfNow) {
  LiveWing wing;
  wing.live->start();
  auto first = wing.live->subscribe();
  wing.finishCollections();
  first.reset();
  // Nobody listens while a node comes and a holder opens another.
  wing.dev.add("cu.b");
  ASSERT_TRUE(wing.announceNotes());
  wing.loop.advance(10);
  EXPECT_TRUE(wing.loop.jobs.empty()) << "nothing collected for nobody";
  auto reader = wing.live->subscribe();
  wing.finishCollections();
  const auto sent = sentTo(*reader);
  // The last text is examined, not the number of texts, because the new reader may be given an
  // earlier state before the current one.
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(has(sent.back(), "\"path\":\"" + wing.path("cu.b") + "\"")) << sent.back();
}

}  // namespace
}  // namespace varnel::api
