#include "pkg/api/live/event_feed.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace varnel::api {
namespace {

std::string taken(EventSubscription& reader, bool* open = nullptr) {
  std::string out;
  const bool stillOpen = reader.takeReady(out);
  if (open) *open = stillOpen;
  return out;
}

TEST(EventFeed, ANewReaderGetsTheLatestStateFirstThenEveryEvent) {
  EventFeed feed;
  auto early = feed.subscribe();
  ASSERT_NE(early, nullptr) << "a reader before the first event";
  EXPECT_EQ(taken(*early), "retry: 2000\n\n");
  feed.send("{\"n\":1}");
  EXPECT_EQ(taken(*early), "id: 1\ndata: {\"n\":1}\n\n") << "gets the first when it comes";
  feed.send("{\"n\":2}");
  auto reader = feed.subscribe();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(taken(*reader), "retry: 2000\n\nid: 2\ndata: {\"n\":2}\n\n");
  int wakes = 0;
  reader->setWake([&] { ++wakes; });
  feed.send("{\"n\":3}");
  feed.heartbeat();
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(taken(*reader),
            "id: 3\ndata: {\"n\":3}\n\nevent: heartbeat\ndata: {\"period_ms\":15000}\n\n");
  EXPECT_EQ(taken(*reader), "");
}

TEST(EventFeed, ReadersAreBoundedAndLeaveWhenDropped) {
  EventFeed feed;
  int changes = 0;
  feed.onReadersChanged = [&] { ++changes; };
  feed.send("{}");
  std::vector<std::shared_ptr<EventSubscription>> readers;
  for (std::size_t i = 0; i < EventFeed::kMaxReaders; ++i) readers.push_back(feed.subscribe());
  EXPECT_EQ(changes, 1) << "from none to one";
  EXPECT_EQ(feed.subscribe(), nullptr);
  EXPECT_EQ(feed.readerCount(), EventFeed::kMaxReaders);
  readers.pop_back();
  EXPECT_NE(feed.subscribe(), nullptr) << "a dropped reader makes room";
  readers.clear();
  feed.heartbeat();
  EXPECT_EQ(feed.readerCount(), 0u);
  EXPECT_EQ(changes, 2) << "from some to none";
}

TEST(EventFeed, AReaderThatFallsBehindIsEndedButOneLargeEventGoesWhole) {
  EventFeed feed;
  const std::string large(EventFeed::kMaxUnsentBytes + 100, 'x');
  feed.send(large);
  auto slow = feed.subscribe();
  auto fast = feed.subscribe();
  bool open = false;
  EXPECT_GT(taken(*fast, &open).size(), large.size());
  EXPECT_TRUE(open);
  EXPECT_EQ(slow->heldBytes() > large.size(), true) << "counted while unsent";
  // The slow reader's unsent bytes would pass the limit: it ends.
  feed.send("{}");
  EXPECT_EQ(taken(*slow, &open), "");
  EXPECT_FALSE(open);
  EXPECT_LT(slow->heldBytes(), 64u) << "nothing kept for it";
  EXPECT_EQ(taken(*fast, &open), "id: 2\ndata: {}\n\n");
  EXPECT_TRUE(open);
  EXPECT_EQ(feed.readerCount(), 1u);
}

}  // namespace
}  // namespace varnel::api
