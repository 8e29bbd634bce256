/*
 * Checks what nodeAppearance says of a directory entry: which file it stands for, when it appeared
 * and whether it leads out of its directory. Temporary directories provide files and links, and a
 * pseudo-terminal provides a real device node. Expected identities come from separate stat or
 * lstat calls made by identityOf, and expected times from the wall clock or from an earlier read
 * of the same node. Platform differences in time stamps are gathered in one constant and one
 * helper at the top, which the last test uses to decide what can be compared.
 */
#include "pkg/platform/node_appearance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <string_view>
#include <thread>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::platform {
namespace {

#if defined(__APPLE__)
// Becomes birthTimeNeeded of the terminal case: true where writing to the terminal moves the time
// that stands in for a missing birth time.
constexpr bool kDevfsWriteMovesChangeTime = true;
// Nanoseconds are cut, not rounded: 5 s and 999,999,999 ns give 5999. The last test compares the
// result for equality with appearedMillis, which works only if both cut alike.
std::int64_t statusChangeMillis(const struct stat& status) {
  return status.st_ctimespec.tv_sec * 1000 + status.st_ctimespec.tv_nsec / 1'000'000;
}
#else
constexpr bool kDevfsWriteMovesChangeTime = false;
std::int64_t statusChangeMillis(const struct stat& status) {
  return status.st_ctim.tv_sec * 1000 + status.st_ctim.tv_nsec / 1'000'000;
}
#endif

// Counted from the Unix epoch, as file times are, so the two can be compared directly.
std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// With follow set to false a link is looked at itself, which gives the expected identity of links
// that must not be followed. A failed call is reported with the path, and the helper still
// returns.
FileIdentity identityOf(const std::string& path, bool follow = true) {
  struct stat status {};
  EXPECT_EQ(follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status), 0) << path;
  return fileIdentity(status);
}

TEST(NodeAppearance, TellsWhenANodeWasMadeAndWhichFileItIs) {
  support::FixtureDir dev;
  // The two clock readings enclose the making of the entries, so the time the node reports has to
  // fall between them, give or take the tolerance.
  const std::int64_t before = nowMillis();
  dev.addAll({"cu.made", "tty.link->cu.made", "tty.dangling->cu.gone"});
  const std::int64_t after = nowMillis();
  const std::string made = dev.path() + "/cu.made";

  const Result<NodeAppearance> madeAppearance = nodeAppearance(made);
  ASSERT_TRUE(madeAppearance.ok()) << madeAppearance.error().message();
  const NodeAppearance& node = madeAppearance.value();
  EXPECT_EQ(node.identity, identityOf(made));
  // File system clocks may lag the wall clock by a tick.
  EXPECT_GE(node.appearedMillis, before - 20);
  EXPECT_LE(node.appearedMillis, after + 20);

  const Result<NodeAppearance> link = nodeAppearance(dev.path() + "/tty.link");
  ASSERT_TRUE(link.ok()) << link.error().message();
  // A link within the directory answers with the identity of the file it leads to, not its own.
  EXPECT_EQ(link.value().identity, node.identity);

  const Result<NodeAppearance> dangling = nodeAppearance(dev.path() + "/tty.dangling");
  ASSERT_TRUE(dangling.ok()) << dangling.error().message();
  // A link whose target is absent is no error: it is reported as itself, hence the expected
  // identity from lstat.
  EXPECT_EQ(dangling.value().identity, identityOf(dev.path() + "/tty.dangling", false));

  const std::string missing = dev.path() + "/cu.missing";
  const Result<NodeAppearance> gone = nodeAppearance(missing);
  EXPECT_EQ(gone.error().code(), std::errc::no_such_file_or_directory);
  // Here there is not even a link by that name, so the read fails, and the message names the full
  // path.
  EXPECT_EQ(gone.error().message(), "stat " + missing + ": no such file or directory");
}

// Which file a link stands for: the entry of its own directory it leads to,
// through a few links at most, and itself wherever that is not known without
// a status call outside the directory.
TEST(NodeAppearance, FollowsLinksOnlyToEntriesOfItsOwnDirectory) {
  support::FixtureDir dev;
  support::FixtureDir elsewhere;
  elsewhere.add("held");
  // The last component of the path, such as "abc" for "/tmp/abc". It lets a link leave the
  // directory and come back in, as in ../abc/cu.made. The same spelling for the other directory
  // reaches it only if both have the same parent.
  const std::string devName = dev.path().substr(dev.path().rfind('/') + 1);
  const std::string elsewhereName = elsewhere.path().substr(elsewhere.path().rfind('/') + 1);
  dev.addAll({"cu.made", "sub/", "sub/cu.deeper", "tty.link->cu.made",
              "tty.absolute->" + dev.path() + "/cu.made", "tty.chain->tty.link",
              "tty.back-in->../" + devName + "/cu.made", "tty.out->" + elsewhere.path() + "/held",
              "tty.up->../" + elsewhereName + "/held", "tty.to-out->tty.out",
              "tty.sub->sub/cu.deeper", "tty.dangling->cu.gone", "tty.loop-a->tty.loop-b",
              "tty.loop-b->tty.loop-a", "tty.self->tty.self"});
  const FileIdentity made = identityOf(dev.path() + "/cu.made");
  // The first means the identity of cu.made, the other two the link's own. Only the last expects
  // leadsOut as well.
  enum class Stands { kForTheEntry, kForItself, kForItselfLeadingOut };
  struct Case {
    const char* node;
    Stands stands;
  };
  // tty.chain goes through tty.link to cu.made and counts as the entry; tty.to-out goes through
  // tty.out and so leads out. A target in a subdirectory also counts as out, even though it lies
  // below the same directory. A loop or an absent target leads nowhere, so leadsOut stays false.
  const Case cases[] = {
      {"tty.link", Stands::kForTheEntry},
      {"tty.absolute", Stands::kForTheEntry},
      {"tty.chain", Stands::kForTheEntry},
      {"tty.back-in", Stands::kForTheEntry},
      {"tty.out", Stands::kForItselfLeadingOut},
      {"tty.up", Stands::kForItselfLeadingOut},
      {"tty.to-out", Stands::kForItselfLeadingOut},
      {"tty.sub", Stands::kForItselfLeadingOut},
      {"tty.dangling", Stands::kForItself},
      {"tty.loop-a", Stands::kForItself},
      {"tty.self", Stands::kForItself},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.node);
    const std::string path = dev.path() + "/" + c.node;
    const Result<NodeAppearance> read = nodeAppearance(path);
    // Holds for the loops too: they give a result, not an error.
    ASSERT_TRUE(read.ok()) << read.error().message();
    const bool forTheEntry = c.stands == Stands::kForTheEntry;
    EXPECT_EQ(read.value().identity, forTheEntry ? made : identityOf(path, false));
    EXPECT_EQ(read.value().leadsOut, c.stands == Stands::kForItselfLeadingOut);
  }
}

// A terminal, its node and both ends open, as long as the object lives.
class Terminal {
 public:
  // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
  Terminal() : controller_(posix_openpt(O_RDWR | O_NOCTTY)) {
    // Any step that fails leaves path_ empty, which the test takes as the sign that there is no
    // terminal. The destructor still closes a controller that was opened.
    if (controller_ < 0 || grantpt(controller_) != 0 || unlockpt(controller_) != 0) return;
    // Copied at once, because ptsname may return a buffer that its next call overwrites.
    path_ = ptsname(controller_);
    terminal_ = open(path_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~Terminal() {
    if (terminal_ >= 0) close(terminal_);
    if (controller_ >= 0) close(controller_);
  }
  // A copy would close the same descriptors a second time.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] bool write(std::string_view text) const {
    // The leading colons reach the system call, which the member's own name hides. A short write
    // counts as failure, as does a terminal that did not open.
    return ::write(terminal_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

 private:
  int controller_;
  int terminal_ = -1;
  std::string path_;
};

// What happens to a node after it appeared leaves its appearance alone: its
// mode changes, or a terminal is written to a second later than the status
// change time's resolution (macOS devfs keeps whole seconds).
TEST(NodeAppearance, StaysWhatLaterChangesDo) {
  support::FixtureDir dev;
  dev.add("cu.old");
  const Terminal terminal;
  ASSERT_FALSE(terminal.path().empty()) << "no pseudo-terminal here";
  struct Case {
    const char* name;
    std::string path;
    std::chrono::milliseconds wait;
    std::function<bool()> change;
    bool birthTimeNeeded;  // where there is none, the change moves the time
  };
  const Case cases[] = {
      {"a file whose mode changes", dev.path() + "/cu.old", std::chrono::milliseconds(30),
       [&] { return chmod((dev.path() + "/cu.old").c_str(), 0600) == 0; }, true},
      // Linux's terminals move only their modification time when written;
      // macOS devfs keeps no birth time and moves the status change time.
      {"a terminal written to", terminal.path(), std::chrono::milliseconds(1100),
       [&] { return terminal.write("x\n"); }, kDevfsWriteMovesChangeTime},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<NodeAppearance> read = nodeAppearance(c.path);
    ASSERT_TRUE(read.ok()) << read.error().message();
    const NodeAppearance& before = read.value();
    // The pause separates the change from what came before the first read. Times kept in whole
    // seconds differ for certain once 1100 ms lie between them; with a shorter wait a moved time
    // could look unmoved.
    std::this_thread::sleep_for(c.wait);
    ASSERT_TRUE(c.change());
    const Result<NodeAppearance> reread = nodeAppearance(c.path);
    ASSERT_TRUE(reread.ok()) << reread.error().message();
    const NodeAppearance& after = reread.value();
    EXPECT_EQ(after.identity, before.identity);
    struct stat status {};
    ASSERT_EQ(stat(c.path.c_str(), &status), 0);
    // Without a birth time the status change time is reported, and the change has just moved it,
    // so equality of the two tells that the file system has none. The case then ends with a note
    // instead of a failure, after its identity has been checked.
    if (c.birthTimeNeeded && after.appearedMillis == statusChangeMillis(status)) {
      std::cout << "[ INFO     ] " << c.name << ": no birth time on this file system\n";
      continue;
    }
    EXPECT_EQ(after.appearedMillis, before.appearedMillis);
  }
}

}  // namespace
}  // namespace varnel::platform
