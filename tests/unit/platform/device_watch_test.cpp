/*
 * Tests a watch on one directory that tells, through a descriptor that can be polled, when entries
 * change, when listed nodes are opened or closed, when news was lost and when the watch has ended.
 * The usual path is open, watchNodes where opens matter, a poll on fd(), then drain, which sums up
 * the queued notes and takes them off the queue. Since notes stay queued until drained, the tests
 * drain between steps to tell one step's news from the next. Most tests make real changes in
 * scratch directories; on Linux some also read the kernel's own list of watches or give hand-built
 * records to decodeInotifyNotes.
 */
#include "pkg/platform/device_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tests/unit/support/fixture_dir.hpp"

#if defined(__linux__)
#include <sys/inotify.h>

#include <fstream>
#include <set>
#include <sstream>
#endif

namespace varnel::platform {
namespace {

// Waits up to timeoutMs for the watch to turn readable, then drains it.
WatchNews newsWithin(DeviceWatch& watch, int timeoutMs = 1000) {
  pollfd ready{watch.fd(), POLLIN, 0};
  // A timeout or a failed poll returns empty news, so a test waiting for a change that is never
  // reported fails instead of hanging in drain.
  if (::poll(&ready, 1, timeoutMs) <= 0) return {};
  return watch.drain();
}

TEST(DeviceWatch, SeesEntriesComeGoAndChangeAndNothingElse) {
  support::FixtureDir dev;
  // Created before the watch opens, so these entries must not show up as news; the first drain
  // below checks that.
  dev.addAll({"cu.before", "tty.before"});
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  DeviceWatch& watch = opened.value();
  EXPECT_FALSE(watch.drain().any()) << "nothing happened yet";

  const std::string base = dev.path() + "/";
  struct Step {
    const char* what;
    std::function<void()> act;
  };
  // The steps run in order on one directory: "delete" removes what "create" made, and "rename"
  // uses an entry older than the watch.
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
    // One drain must take all that a step queued. A rename, for example, makes two notes on Linux,
    // one for the old name and one for the new.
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
  EXPECT_NE(opened.error().message().find("/nonexistent-varnel-dir"), std::string::npos);
}

TEST(DeviceWatch, EndsWhenItsDirectoryIsRemovedOrMoved) {
  struct Case {
    const char* what;
    std::function<void(const std::string& dir)> act;
  };
  const Case cases[] = {
      {"removed", [](const std::string& dir) { ::rmdir(dir.c_str()); }},
      {"moved", [](const std::string& dir) { std::rename(dir.c_str(), (dir + "-moved").c_str()); }},
  };
  for (const auto& c : cases) {
    support::FixtureDir parent;
    // The watched directory lies inside the fixture's, so it can be removed or moved while the
    // fixture's own directory stays.
    parent.add("watched/");
    const std::string dir = parent.path() + "/watched";
    Result<DeviceWatch> opened = DeviceWatch::open(dir);
    ASSERT_TRUE(opened.ok()) << c.what << ": " << opened.error().message();
    c.act(dir);
    EXPECT_TRUE(newsWithin(opened.value()).ended) << c.what;
  }
}

// Asio before 1.86 switches every descriptor it awaits to non-blocking, with
// FIONBIO, and takes a refusal for a failed wait; xnu refuses both on a kqueue.
TEST(DeviceWatch, ItsDescriptorTakesWhatAnEventLoopDoesToIt) {
  support::FixtureDir dev;
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  const int fd = opened.value().fd();
  int on = 1;
  EXPECT_EQ(::ioctl(fd, FIONBIO, &on), 0) << std::strerror(errno);
  // The current flags are read first, so that setting O_NONBLOCK keeps the others.
  const int flags = ::fcntl(fd, F_GETFL);
  ASSERT_GE(flags, 0);
  EXPECT_EQ(::fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0) << std::strerror(errno);
  EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "not left to a child's exec";
  dev.add("cu.new");
  // Accepting the calls is not enough: the watch must still deliver news after them.
  EXPECT_TRUE(newsWithin(opened.value()).entries);
}

TEST(DeviceWatch, KeepsWatchingWhenMoved) {
  support::FixtureDir dev;
  support::FixtureDir other;
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  Result<DeviceWatch> replaced = DeviceWatch::open(other.path());
  // Both must have opened, because value() is used on each below.
  ASSERT_TRUE(opened.ok() && replaced.ok());
  DeviceWatch moved(std::move(opened).value());
  dev.add("cu.first");
  // Read through the new object, which must have taken over both the descriptor and the
  // directory's watch.
  EXPECT_TRUE(newsWithin(moved).entries) << "moved into a new watch";
  // The watch assigned over stops; the one taking its place goes on.
  replaced.value() = std::move(moved);
  dev.add("cu.second");
  EXPECT_TRUE(newsWithin(replaced.value()).entries) << "moved over another watch";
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
  // Absence can only be shown by waiting, so the time is short: 100 ms is spent in full whenever
  // the test passes.
  EXPECT_FALSE(newsWithin(watch, 100).any()) << "an unwatched entry's open wakes nobody";

  EXPECT_EQ(watch.watchNodes({dev.path() + "/cu.board"}).unwatched, 0u);
  // Kept open until the first news is read, so that the open and the close are seen as two
  // separate pieces of news.
  const int held = ::open((dev.path() + "/cu.board").c_str(), O_RDONLY);
  ASSERT_GE(held, 0);
  WatchNews news = newsWithin(watch);
  EXPECT_TRUE(news.opens);
  // Opening a node leaves the directory's entries as they were, so there is no reason to list them
  // again.
  EXPECT_FALSE(news.entries);
  ::close(held);
  EXPECT_TRUE(newsWithin(watch).opens) << "the close";

  // Each call gives the complete list of nodes to watch, so an empty one drops cu.board.
  EXPECT_EQ(watch.watchNodes({}).unwatched, 0u);
  ::close(::open((dev.path() + "/cu.board").c_str(), O_RDONLY));
  EXPECT_FALSE(newsWithin(watch, 100).opens) << "no longer watched";
}

// The inodes an inotify descriptor watches, as the kernel lists them
// (proc(5), /proc/PID/fdinfo: "inotify wd:1 ino:a72a61 ...", in hex).
std::set<ino_t> watchedInodes(int inotifyFd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(inotifyFd));
  std::set<ino_t> inodes;
  for (std::string line; std::getline(info, line);) {
    // The same file also has lines on the descriptor itself, such as its position and flags.
    if (!line.starts_with("inotify ")) continue;
    const auto at = line.find(" ino:");
    if (at == std::string::npos) continue;
    // Skips the five characters of " ino:" and reads hex digits up to the next space: "a72a61"
    // gives 10955361.
    inodes.insert(static_cast<ino_t>(std::stoull(line.substr(at + 5), nullptr, 16)));
  }
  return inodes;
}

ino_t inodeOf(const std::string& path) {
  struct stat status {};
  // stat follows links, so a link gives the inode of its target. A path that cannot be read gives
  // 0.
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Whether opening and closing path is news. fsnotify queues the note within
// the open and close calls themselves, so no wait is needed to see none.
bool opensReported(DeviceWatch& watch, const std::string& path) {
  ::close(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  pollfd ready{watch.fd(), POLLIN, 0};
  // With a timeout of 0 the poll only looks, and drain runs only when something is queued.
  // Draining takes other news along with the opens, so a caller that needs those must read them
  // first.
  return ::poll(&ready, 1, 0) > 0 && watch.drain().opens;
}

// Checks each listing in two ways: by the inodes the kernel reports as watched, and by opening
// each node to see whether it makes news.
TEST(DeviceWatch, WatchesExactlyTheListedNodesFromOneListingToTheNext) {
  support::FixtureDir dev;
  const std::vector<std::string> nodes = {"cu.a", "cu.b", "cu.c", "tty.d"};
  dev.addAll(nodes).add("cu.link->cu.a");
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  DeviceWatch& watch = opened.value();
  const std::string base = dev.path() + "/";

  struct Step {
    const char* what;
    std::vector<std::string> listed;
    std::set<std::string> reporting;  // the nodes whose opens are news afterwards
  };
  // Each step starts from the watches the one before it left, so their order matters. inotify has
  // one watch per inode, which cu.a and cu.link share: when cu.a is dropped and the link stays
  // listed, the shared watch must stay too, and opens of cu.a are still news.
  const Step steps[] = {
      {"the first listing", {"cu.a", "cu.b"}, {"cu.a", "cu.b"}},
      {"one added", {"cu.a", "cu.b", "cu.c"}, {"cu.a", "cu.b", "cu.c"}},
      {"one dropped", {"cu.b", "cu.c"}, {"cu.b", "cu.c"}},
      {"added and dropped at once", {"cu.a", "tty.d"}, {"cu.a", "tty.d"}},
      {"a link beside its node", {"cu.a", "cu.link"}, {"cu.a"}},
      {"the node dropped, its link kept", {"cu.link"}, {"cu.a"}},
      {"listed out of order", {"tty.d", "cu.c", "cu.b"}, {"cu.b", "cu.c", "tty.d"}},
      {"none", {}, {}},
  };
  for (const auto& step : steps) {
    std::vector<std::string> paths;
    for (const auto& name : step.listed) paths.push_back(base + name);
    const NodeWatchReport report = watch.watchNodes(paths);
    EXPECT_EQ(report.unwatched, 0u) << step.what << ": " << report.firstFailure.message();

    // The directory's own watch must survive every listing, including the empty one.
    std::set<ino_t> expected = {inodeOf(dev.path())};
    for (const auto& name : step.reporting) expected.insert(inodeOf(base + name));
    EXPECT_EQ(watchedInodes(watch.fd()), expected) << step.what << ": the kernel's watches";
    // Every node is tried, not just the listed ones, so a dropped node that still reports is
    // caught. Each try also empties the queue for the next.
    for (const auto& name : nodes) {
      EXPECT_EQ(opensReported(watch, base + name), step.reporting.count(name) == 1)
          << step.what << ": " << name;
    }
  }
}

TEST(DeviceWatch, ReportsListedNodesLeftUnwatchedAndRetriesThem) {
  support::FixtureDir dev;
  dev.addAll({"cu.board", "plain"});
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  DeviceWatch& watch = opened.value();
  const std::string base = dev.path() + "/";
  // Ascending: a node, one gone since it was listed, and one whose parent is
  // no directory (ENOTDIR), which stays listed and unwatched.
  const std::vector<std::string> listed = {base + "cu.board", base + "cu.gone",
                                           base + "plain/cu.inside"};

  NodeWatchReport report = watch.watchNodes(listed);
  // Of the three paths, only the one below "plain" counts: cu.gone does not exist, which is normal
  // for a node removed after the listing.
  EXPECT_EQ(report.unwatched, 1u) << "the vanished node is not counted";
  EXPECT_EQ(report.firstFailure.code(), std::errc::not_a_directory);
  EXPECT_NE(report.firstFailure.message().find("plain/cu.inside"), std::string::npos)
      << report.firstFailure.message();
  // A failure further down the list does not cost the nodes that could be watched.
  EXPECT_TRUE(opensReported(watch, base + "cu.board"));

  // What stood in the way is gone: the same listing watches the node now.
  ASSERT_EQ(::unlink((base + "plain").c_str()), 0);
  // "plain" was a file and comes back as a directory, so the path below it can now be reached.
  dev.addAll({"plain/", "plain/cu.inside"});
  // Clears the notes that replacing "plain" left in the queue.
  static_cast<void>(watch.drain());
  report = watch.watchNodes(listed);
  EXPECT_EQ(report.unwatched, 0u) << report.firstFailure.message();
  // cu.gone is still missing, and that alone does not set a failure.
  EXPECT_FALSE(report.firstFailure.failed());
  EXPECT_TRUE(opensReported(watch, base + "plain/cu.inside")) << "retried";
  // Listing a node again that is already watched must not end its watch.
  EXPECT_TRUE(opensReported(watch, base + "cu.board")) << "kept";
}

TEST(DeviceWatch, AnOverflowingQueueIsLostNewsAndTheWatchGoesOn) {
  std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
  long queued = 0;
  // The limit is a system setting. The test is skipped when it cannot be read or when filling the
  // queue would take too many opens.
  if (!(limit >> queued) || queued > 100'000) GTEST_SKIP() << "queue too long to fill quickly";
  support::FixtureDir dev;
  dev.add("cu.board");
  Result<DeviceWatch> opened = DeviceWatch::open(dev.path());
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  DeviceWatch& watch = opened.value();
  const std::string node = dev.path() + "/cu.board";
  ASSERT_EQ(watch.watchNodes({node}).unwatched, 0u);
  // Each open and close queues two notes; inotify merges only identical
  // notes in a row, and an open and a close alternate.
  for (long i = 0; i < queued / 2 + 1; ++i) ::close(::open(node.c_str(), O_RDONLY | O_CLOEXEC));
  // With a limit of 16384, for example, the loop ran 8193 times and made 16386 notes, two more
  // than fit. Nothing was drained in between, so the overflow note is waiting here.
  const WatchNews news = watch.drain();
  EXPECT_TRUE(news.lost);
  // Lost notes do not end the watch; the caller only has to look at the directory again.
  EXPECT_FALSE(news.ended);
  dev.add("cu.after");
  EXPECT_TRUE(newsWithin(watch).entries) << "still watching";
}

// Builds one record in the kernel's layout: the fixed header, then nameLength bytes for the name.
// The name is all zero bytes, as the cases depend on its length and not its text. Records can be
// joined with + to form a longer read.
std::string note(int wd, std::uint32_t mask, std::size_t nameLength) {
  inotify_event head{};
  head.wd = wd;
  head.mask = mask;
  head.len = static_cast<std::uint32_t>(nameLength);
  std::string bytes(sizeof head + nameLength, '\0');
  // Copied as bytes, since a string's buffer need not be aligned for the struct.
  std::memcpy(bytes.data(), &head, sizeof head);
  return bytes;
}

TEST(DecodeInotifyNotes, SumsUpWhatHappened) {
  // The watch descriptor that stands for the directory. The cases use 7 for a node and -1 for the
  // overflow note, which belongs to no watch.
  constexpr int kDir = 1;
  struct Case {
    const char* what;
    std::string bytes;
    bool entries, opens, lost, ended;
  };
  // The same mask means different things by descriptor: IN_IGNORED or IN_UNMOUNT ends the whole
  // watch for kDir but is no news for node 7. In the last case the record is 16 bytes of header
  // and 16 of name, cut to 20: the header is complete but the name runs past the end, so the
  // record must not count.
  const Case cases[] = {
      {"nothing", "", false, false, false, false},
      {"a creation with its name", note(kDir, IN_CREATE, 16), true, false, false, false},
      {"a node opened", note(7, IN_OPEN, 0), false, true, false, false},
      {"a node closed, then a rename", note(7, IN_CLOSE_NOWRITE, 0) + note(kDir, IN_MOVED_TO, 16),
       true, true, false, false},
      {"the queue overflowed", note(-1, IN_Q_OVERFLOW, 0), false, false, true, false},
      {"a node's watch ended with it", note(7, IN_IGNORED, 0), false, false, false, false},
      {"a node's file system unmounted", note(7, IN_UNMOUNT, 0), false, false, false, false},
      {"the directory's watch ended", note(kDir, IN_IGNORED, 0), false, false, false, true},
      {"the directory removed",
       note(kDir, IN_DELETE_SELF | IN_ISDIR, 0) + note(kDir, IN_IGNORED, 0), false, false, false,
       true},
      {"the directory moved", note(kDir, IN_MOVE_SELF | IN_ISDIR, 0), false, false, false, true},
      {"the directory's file system unmounted",
       note(kDir, IN_UNMOUNT, 0) + note(kDir, IN_IGNORED, 0), false, false, false, true},
      {"the directory's own status changed", note(kDir, IN_ATTRIB | IN_ISDIR, 0), true, false,
       false, false},
      {"an entry created, then the queue overflowed",
       note(kDir, IN_CREATE, 16) + note(-1, IN_Q_OVERFLOW, 0), true, false, true, false},
      {"a record cut short is ignored", note(kDir, IN_CREATE, 16).substr(0, 20), false, false,
       false, false},
  };
  for (const auto& c : cases) {
    // The length is passed along because the data holds zero bytes and may stop in the middle of a
    // record.
    const WatchNews news = decodeInotifyNotes(c.bytes.data(), c.bytes.size(), kDir);
    EXPECT_EQ(news.entries, c.entries) << c.what;
    EXPECT_EQ(news.opens, c.opens) << c.what;
    EXPECT_EQ(news.lost, c.lost) << c.what;
    EXPECT_EQ(news.ended, c.ended) << c.what;
  }
}
#endif

}  // namespace
}  // namespace varnel::platform
