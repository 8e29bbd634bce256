/*
 * Exercises DeviceWatch against a scratch directory: a test changes the directory, polls the
 * watch's descriptor and drains it into a WatchNews that says what kind of change occurred. Linux
 * adds two tests, one for opens and closes of individually watched nodes and one that feeds
 * decodeInotifyNotes hand-built records, which covers overflow and ended watches without having to
 * provoke them.
 */
#include "pkg/platform/device_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "tests/unit/support/fixture_dir.hpp"

#if defined(__linux__)
#include <sys/inotify.h>

#include <cstring>
#endif

namespace varnel::platform {
namespace {

// Waits up to timeoutMs for the watch to turn readable, then drains it.
WatchNews newsWithin(DeviceWatch& watch, int timeoutMs = 1000) {
  pollfd ready{watch.fd(), POLLIN, 0};
  // A timeout and a failed poll both come back as empty news.
  if (::poll(&ready, 1, timeoutMs) <= 0) return {};
  return watch.drain();
}

TEST(DeviceWatch, SeesEntriesComeGoAndChangeAndNothingElse) {
  support::FixtureDir dev;
  // Made before the watch opens, so their creation must not show up as news. The rename and chmod
  // below use them up.
  dev.addAll({"cu.before", "tty.before"});
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  DeviceWatch& watch = opened.value();
  // Called without polling first, so drain has to return at once when nothing is queued.
  EXPECT_FALSE(watch.drain().any()) << "nothing happened yet";

  const std::string base = dev.path() + "/";
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // The order matters: the delete step removes the cu.new that the create step made.
  const Step steps[] = {
      {"create", [&] { dev.add("cu.new"); }},
      {"delete", [&] { ::unlink((base + "cu.new").c_str()); }},
      {"rename", [&] { std::rename((base + "cu.before").c_str(), (base + "cu.after").c_str()); }},
      {"link", [&] { dev.add("cu.link->tty.before"); }},
  };
  for (const auto& step : steps) {
    step.act();
    const WatchNews news = newsWithin(watch);
    EXPECT_TRUE(news.entries) << step.what;
    // A single drain has to take everything the step caused. A rename, for one, queues two inotify
    // events, and a leftover would be credited to the next step.
    EXPECT_FALSE(watch.drain().any()) << step.what << ": drained once";
  }
#if defined(__linux__)
  // A status change of an entry (its permissions set after it appeared).
  ::chmod((base + "tty.before").c_str(), 0600);
  EXPECT_TRUE(newsWithin(watch).entries) << "chmod";
#endif
}

TEST(DeviceWatch, AMissingDirectoryIsAnErrorValue) {
  const Result<DeviceWatch> opened = DeviceWatch::open("/nonexistent-varnel-dir");
  ASSERT_FALSE(opened.ok());
  // The message names the path, so a caller can report it as it is.
  EXPECT_NE(opened.error().message().find("/nonexistent-varnel-dir"), std::string::npos);
}

#if defined(__linux__)
TEST(DeviceWatch, SeesAWatchedNodeOpenedAndClosedButNotTheDirectorysOtherOpens) {
  support::FixtureDir dev;
  dev.addAll({"cu.board", "null"});
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok());
  DeviceWatch& watch = opened.value();

  const int other = ::open((dev.path() + "/null").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  ::close(other);
  // Silence is the expected result, so the whole timeout is spent; 100 ms keeps that short.
  EXPECT_FALSE(newsWithin(watch, 100).any()) << "an unwatched entry's open wakes nobody";

  watch.watchNodes({dev.path() + "/cu.board"});
  const int held = ::open((dev.path() + "/cu.board").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  WatchNews news = newsWithin(watch);
  EXPECT_TRUE(news.opens);
  // Opening a node leaves the directory's list of entries as it was, so the two flags stay apart.
  EXPECT_FALSE(news.entries);
  ::close(held);
  // A close is reported through the same flag as an open.
  EXPECT_TRUE(newsWithin(watch).opens) << "the close";

  // The list given replaces the earlier one, so an empty list ends the watch on cu.board.
  watch.watchNodes({});
  ::close(::open((dev.path() + "/cu.board").c_str(), O_RDONLY));
  EXPECT_FALSE(newsWithin(watch, 100).opens) << "no longer watched";
}

// Builds one raw inotify record: the header, then nameLength zero bytes in place of a name.
// head.len must equal the bytes that follow, since it tells a reader where the next record starts;
// that is what lets records be joined with +.
std::string note(int wd, std::uint32_t mask, std::size_t nameLength) {
  inotify_event head{};
  head.wd = wd;
  head.mask = mask;
  head.len = static_cast<std::uint32_t>(nameLength);
  std::string bytes(sizeof head + nameLength, '\0');
  std::memcpy(bytes.data(), &head, sizeof head);
  return bytes;
}

TEST(DecodeInotifyNotes, SumsUpWhatHappened) {
  // The watch descriptor that stands for the directory; 7 stands for a node's. The same IN_IGNORED
  // mask means lost news for the first and nothing for the second.
  constexpr int kDir = 1;
  struct Case {
    const char* what;
    std::string bytes;
    bool entries, opens, lost;
  };
  // In the cut-short row the header takes 16 bytes, so substr(0, 20) leaves it whole with 4 of its
  // 16 name bytes. The decoder must check the name's length too, not just the header's.
  const Case cases[] = {
      {"nothing", "", false, false, false},
      {"a creation with its name", note(kDir, IN_CREATE, 16), true, false, false},
      {"a node opened", note(7, IN_OPEN, 0), false, true, false},
      {"a node closed, then a rename", note(7, IN_CLOSE_NOWRITE, 0) + note(kDir, IN_MOVED_TO, 16),
       true, true, false},
      {"the queue overflowed", note(-1, IN_Q_OVERFLOW, 0), false, false, true},
      {"a node's watch ended with it", note(7, IN_IGNORED, 0), false, false, false},
      {"the directory's watch ended", note(kDir, IN_IGNORED, 0), false, false, true},
      {"a record cut short is ignored", note(kDir, IN_CREATE, 16).substr(0, 20), false, false,
       false},
  };
  for (const auto& c : cases) {
    const WatchNews news = decodeInotifyNotes(c.bytes.data(), c.bytes.size(), kDir);
    EXPECT_EQ(news.entries, c.entries) << c.what;
    EXPECT_EQ(news.opens, c.opens) << c.what;
    EXPECT_EQ(news.lost, c.lost) << c.what;
  }
}
#endif

}  // namespace
}  // namespace varnel::platform
