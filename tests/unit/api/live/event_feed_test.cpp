/*
 * Checks the feed that passes numbered events and heartbeats to a bounded set of readers. A test
 * sends into the feed, and each subscription holds what waits until takeReady() collects it, which
 * the helper taken() turns into short words. The cases follow a reader from its first state,
 * through falling behind and sharing text with others, to being dropped or replaced. Replacement
 * depends on clientCaughtUp(), which reports that a client has received what was taken, and on a
 * clock that the test supplies.
 */
#include "pkg/api/live/event_feed.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace varnel::api {
namespace {

// What the server takes from a reader, one word a piece: "retry",
// "heartbeat", or an event as "ID:DATA".
std::vector<std::string> taken(EventSubscription& reader, bool* open = nullptr) {
  // The text formats are part of the check, since a reader's client sees exactly these bytes. The
  // open flag passes on takeReady()'s result, which turns false once the stream is to end.
  std::vector<http::LiveChunk> chunks;
  const bool stillOpen = reader.takeReady(chunks);
  if (open) *open = stillOpen;
  std::vector<std::string> words;
  for (const auto& chunk : chunks) {
    const std::string& text = *chunk;
    if (text.starts_with("retry: ")) {
      EXPECT_EQ(text, "retry: 2000\n\n");
      words.emplace_back("retry");
    } else if (text.starts_with("event: heartbeat\n")) {
      EXPECT_EQ(text, "event: heartbeat\ndata: {\"period_ms\":15000}\n\n");
      words.emplace_back("heartbeat");
    } else {
      const auto dataAt = text.find("\ndata: ");
      EXPECT_TRUE(text.starts_with("id: ") && dataAt != std::string::npos && text.ends_with("\n\n"))
          << text;
      // The 4 skips "id: ", the 7 skips the newline and "data: ", and the 9 is that 7 plus the two
      // closing newlines. For id 1 and data "a" the text has 15 characters and dataAt is 5, so the
      // pieces are substr(4, 1) and substr(12, 1), giving "1:a".
      words.push_back(text.substr(4, dataAt - 4) + ":" +
                      text.substr(dataAt + 7, text.size() - dataAt - 9));
    }
  }
  return words;
}

using Words = std::vector<std::string>;

TEST(EventFeed, ANewReaderGetsTheLatestStateFirstThenEveryEvent) {
  EventFeed feed;
  auto early = feed.subscribe();
  ASSERT_NE(early, nullptr) << "a reader before the first event";
  EXPECT_EQ(taken(*early), Words{"retry"});
  feed.send("{\"n\":1}");
  EXPECT_EQ(taken(*early), Words{"1:{\"n\":1}"}) << "gets the first when it comes";
  feed.send("{\"n\":2}");
  auto reader = feed.subscribe();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(taken(*reader), (Words{"retry", "2:{\"n\":2}"}));
  int wakes = 0;
  // The wake callback carries no data. It tells the server that something waits, and the server
  // then fetches it with takeReady().
  reader->setWake([&] { ++wakes; });
  feed.send("{\"n\":3}");
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(taken(*reader), Words{"3:{\"n\":3}"});
  feed.heartbeat();
  EXPECT_EQ(wakes, 2);
  EXPECT_EQ(taken(*reader), Words{"heartbeat"});
  EXPECT_EQ(taken(*reader), Words{});
}

TEST(EventFeed, EveryReaderIsHandedTheSameTextOfAnEvent) {
  EventFeed feed;
  // A state this large would be costly to copy for each reader, so the test compares the addresses
  // of the texts and not just their contents.
  const std::string state(300 * 1024, 'x');
  feed.send(state);
  auto first = feed.subscribe();
  auto second = feed.subscribe();
  std::vector<http::LiveChunk> a;
  std::vector<http::LiveChunk> b;
  ASSERT_TRUE(first->takeReady(a));
  ASSERT_TRUE(second->takeReady(b));
  ASSERT_EQ(a.size(), 2u);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(a[0].get(), b[0].get()) << "one retry line";
  EXPECT_EQ(a[1].get(), b[1].get()) << "one text of the event";
  EXPECT_GT(a[1]->size(), state.size());
  EXPECT_EQ(first->heldBytes(), 0u) << "nothing held for one reader alone";

  feed.send("{}");
  feed.heartbeat();
  feed.heartbeat();
  // takeReady() appends to the vector, so two calls on the same one leave two chunks, one for each
  // reader. Both are the event "{}", because the heartbeats behind it add nothing.
  std::vector<http::LiveChunk> again;
  ASSERT_TRUE(second->takeReady(again));
  ASSERT_TRUE(first->takeReady(again));
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].get(), again[1].get());
  EXPECT_NE(again[0].get(), a[1].get()) << "the event before is left to whoever still writes it";
  // The vectors a and b still share ownership of the earlier text, which keeps it alive after the
  // feed has moved on.
  EXPECT_EQ(a[1]->size(), b[1]->size()) << "and stays whole for them";
}

TEST(EventFeed, AReaderBehindSkipsToTheNewestAndHeartbeatsCoalesce) {
  // After the reader has taken its first event ("1:a"): what happens, then
  // what the server takes. "take" stands for the server taking what waits
  // (and writing it for as long as the client likes).
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "send X", "beat", "take"
    Words taken;
  };
  const std::vector<Case> cases = {
      {"two events untaken: the newer alone, its id telling of the skip",
       {"send b", "send c"},
       {"3:c"}},
      {"one being written, the next two come: the newest waits",
       {"send b", "take", "send c", "send d"},
       {"4:d"}},
      {"a heartbeat behind a waiting event adds nothing", {"send b", "beat"}, {"2:b"}},
      {"an event in the place of a waiting heartbeat", {"beat", "send b"}, {"2:b"}},
      {"heartbeats coalesce", {"beat", "beat", "beat"}, {"heartbeat"}},
      {"nothing waiting: the heartbeat goes", {"send b", "take", "beat"}, {"heartbeat"}},
  };
  // Event "a" has id 1, so "b", "c" and "d" get 2, 3 and 4. In the first case the reader goes from
  // 1 straight to 3, and the gap in the ids shows that one event was skipped.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EventFeed feed;
    feed.send("a");
    auto reader = feed.subscribe();
    ASSERT_EQ(taken(*reader), (Words{"retry", "1:a"}));
    for (const std::string& step : c.steps) {
      if (step == "beat") {
        feed.heartbeat();
      } else if (step == "take") {
        static_cast<void>(taken(*reader));
      } else {
        // Drops the five characters of "send " and keeps the event's data.
        feed.send(step.substr(5));
      }
    }
    // Starts as false so that the check below passes on takeReady()'s answer and not on the
    // initial value.
    bool open = false;
    EXPECT_EQ(taken(*reader, &open), c.taken);
    EXPECT_TRUE(open) << "never dropped for falling behind";
    EXPECT_EQ(taken(*reader), Words{});
  }
}

TEST(EventFeed, ReadersAreBoundedAndLeaveWhenDropped) {
  EventFeed feed;
  int changes = 0;
  feed.onReadersChanged = [&] { ++changes; };
  feed.send("{}");
  std::vector<std::shared_ptr<EventSubscription>> readers;
  // The vector holds the owning pointers, since a subscription that nobody keeps leaves the feed.
  for (std::size_t i = 0; i < EventFeed::kMaxReaders; ++i) readers.push_back(feed.subscribe());
  EXPECT_EQ(changes, 1) << "from none to one";
  EXPECT_EQ(feed.subscribe(), nullptr);
  EXPECT_EQ(feed.readerCount(), EventFeed::kMaxReaders);
  readers.pop_back();
  // The new subscription is a temporary that dies at the end of this statement, so it does not
  // occupy the place it was given.
  EXPECT_NE(feed.subscribe(), nullptr) << "a dropped reader makes room";
  readers.clear();
  // The count is read after a heartbeat, so the test does not demand that the feed notices dropped
  // readers before its next pass.
  feed.heartbeat();
  EXPECT_EQ(feed.readerCount(), 0u);
  EXPECT_EQ(changes, 2) << "from some to none";
}

TEST(EventFeed, AReaderPastTheLimitTakesThePlaceOfTheStalledOneCaughtUpLongestAgo) {
  // 32 readers take the first event at 1000 and their clients catch up.
  // Then, at each step's time, a heartbeat or an event, and what the server
  // does for each reader, woken: it takes what waits and finds the client
  // caught up, or takes it and finds the client not caught up ("behind"), or
  // takes nothing, its write of before still hanging ("writing"). A step of
  // kCatchUp only has the readers listed as behind catch up.
  static constexpr int kEveryone = -1;
  struct Step {
    std::uint64_t at;
    enum { kBeat, kSend, kCatchUp } what;
    std::vector<int> behind;
    std::vector<int> writing;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    // The reader ended for the 33rd, the 34th... in turn; -1 for refused.
    std::vector<int> ended;
  };
  // Two signs of stalling are told apart here: a client not caught up since the heartbeat before
  // the last, and a chunk left untaken since before the last heartbeat. In the case with readers 3
  // and 9, reader 3 last caught up at 2000 and reader 9 at 5000, so 3 gives way first, then 9, and
  // the third newcomer is refused.
  const std::vector<Case> cases = {
      {"every reader reads: refused",
       {{15000, Step::kBeat, {}, {}}, {30000, Step::kBeat, {}, {}}},
       {-1}},
      {"no heartbeat yet: refused, though some take nothing",
       {{2000, Step::kSend, {}, {4, 8}}, {14000, Step::kSend, {3}, {4, 8}}},
       {-1}},
      {"one heartbeat without catching up is not yet stalled",
       {{15000, Step::kBeat, {5}, {}}},
       {-1}},
      {"not caught up since the heartbeat before the last",
       {{15000, Step::kBeat, {5}, {}}, {30000, Step::kBeat, {5}, {}}},
       {5, -1}},
      {"an event waiting since before the last heartbeat: the server cannot write it",
       {{2000, Step::kSend, {}, {7}}, {15000, Step::kBeat, {}, {7}}},
       {7, -1}},
      {"a heartbeat waiting since before the last one",
       {{15000, Step::kBeat, {}, {7}}, {30000, Step::kBeat, {}, {7}}},
       {7, -1}},
      {"waiting only since the last heartbeat, every server still to wake",
       {{15000, Step::kBeat, {}, {}}, {30000, Step::kBeat, {}, {kEveryone}}},
       {-1}},
      {"an event just after the heartbeat, every server still to wake",
       {{15000, Step::kBeat, {}, {}}, {15001, Step::kSend, {}, {kEveryone}}},
       {-1}},
      {"of the stalled, the one caught up longest ago first, then the next",
       {{2000, Step::kSend, {}, {}},
        {5000, Step::kSend, {}, {3}},
        {15000, Step::kBeat, {}, {3, 9}},
        {30000, Step::kBeat, {}, {3, 9}}},
       {3, 9, -1}},
      {"a client that catches up again reads",
       {{15000, Step::kBeat, {5}, {}},
        {30000, Step::kBeat, {5}, {}},
        {30001, Step::kCatchUp, {5}, {}}},
       {-1}},
  };
  const auto listed = [](const std::vector<int>& list, int i) {
    return std::find(list.begin(), list.end(), i) != list.end() ||
           std::find(list.begin(), list.end(), kEveryone) != list.end();
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t now = 1000;
    // The feed reads the time through this reference, so setting now before each step dates
    // everything the step does.
    EventFeed feed([&] { return now; });
    int changes = 0;
    feed.onReadersChanged = [&] { ++changes; };
    feed.send("{}");
    std::vector<std::shared_ptr<EventSubscription>> readers;
    for (std::size_t i = 0; i < EventFeed::kMaxReaders; ++i) {
      readers.push_back(feed.subscribe());
      static_cast<void>(taken(*readers.back()));
      // All readers start level, caught up at 1000, so later differences come from the steps
      // alone.
      readers.back()->clientCaughtUp();
    }
    for (const Step& step : c.steps) {
      now = step.at;
      if (step.what == Step::kBeat) feed.heartbeat();
      if (step.what == Step::kSend) feed.send("{}");
      for (int i = 0; i < static_cast<int>(EventFeed::kMaxReaders); ++i) {
        EventSubscription& reader = *readers[static_cast<std::size_t>(i)];
        if (step.what == Step::kCatchUp) {
          if (listed(step.behind, i)) reader.clientCaughtUp();
          continue;
        }
        // A reader whose write still hangs neither takes nor catches up, so what was sent stays
        // waiting in its subscription.
        if (listed(step.writing, i)) continue;
        static_cast<void>(taken(reader));
        if (!listed(step.behind, i)) reader.clientCaughtUp();
      }
    }
    std::vector<int> ended;
    for (std::size_t turn = 0; turn < c.ended.size(); ++turn) {
      // Each turn adds one reader to a full feed, then looks for the one that was ended to make
      // room. If none was, gone stays -1, the mark for a refusal.
      auto newcomer = feed.subscribe();
      int gone = -1;
      for (std::size_t i = 0; i < readers.size(); ++i) {
        if (readers[i] && readers[i]->ended()) {
          gone = static_cast<int>(i);
          bool open = true;
          EXPECT_EQ(taken(*readers[i], &open), Words{}) << "what waited is dropped";
          EXPECT_FALSE(open) << "its stream ends";
          // The slot is emptied but not erased, so the other readers keep the indexes used in the
          // table, and the next turn does not find this reader again. Newcomers are added behind
          // them.
          readers[i].reset();
        }
      }
      EXPECT_EQ(newcomer != nullptr, gone != -1) << "admitted exactly when one gave way";
      ended.push_back(gone);
      if (newcomer) readers.push_back(newcomer);
      EXPECT_EQ(feed.readerCount(), EventFeed::kMaxReaders);
    }
    EXPECT_EQ(ended, c.ended);
    EXPECT_EQ(changes, 1) << "the number of readers never fell to none";
  }
}

}  // namespace
}  // namespace varnel::api
