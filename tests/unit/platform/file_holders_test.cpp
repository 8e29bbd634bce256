#include "pkg/platform/file_holders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "tests/unit/support/fixture_dir.hpp"

namespace varnel::platform {
namespace {

FileIdentity identityOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return fileIdentity(status);
}

std::vector<int> pidsHolding(const FileHolderScan& scan, const FileIdentity& file) {
  std::vector<int> pids;
  for (const auto& holder : scan.holders) {
    if (holder.file == file) pids.push_back(holder.pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// Children that keep the parent's descriptors open until it ends them, or
// ends itself, even half-way through a failed test: each waits to read from
// a pipe whose writing end only the parent holds, and the end of file that
// comes when the parent closes it or exits lets them go.
class HoldingChildren {
 public:
  HoldingChildren() {
    if (pipe(release_) != 0) ADD_FAILURE() << "pipe failed";
  }
  ~HoldingChildren() {
    endAll();
    if (release_[0] >= 0) close(release_[0]);
  }
  HoldingChildren(const HoldingChildren&) = delete;
  HoldingChildren& operator=(const HoldingChildren&) = delete;

  pid_t start() {
    const pid_t pid = fork();
    if (pid == 0) {
      close(release_[1]);
      char byte;
      while (read(release_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      _exit(0);
    }
    if (pid > 0) pids_.push_back(pid);
    return pid;
  }

  void endAll() {
    if (release_[1] >= 0) close(release_[1]);
    release_[1] = -1;
    for (const pid_t pid : pids_) waitpid(pid, nullptr, 0);
    pids_.clear();
  }

 private:
  int release_[2] = {-1, -1};
  std::vector<pid_t> pids_;
};

TEST(FindFileHolders, FindsTheProcessesThatHoldAFileAndForgetsThoseThatEnded) {
  support::FixtureDir dev;
  dev.addAll({"cu.held", "cu.idle"});
  const FileIdentity held = identityOf(dev.path() + "/cu.held");
  const FileIdentity idle = identityOf(dev.path() + "/cu.idle");
  const FileIdentitySet files{held, idle};

  EXPECT_TRUE(findFileHolders(files).holders.empty());

  const int fd = open((dev.path() + "/cu.held").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Another descriptor of the same file counts once.
  const int again = dup(fd);
  FileHolderScan scan = findFileHolders(files);
  ASSERT_EQ(pidsHolding(scan, held), std::vector<int>{getpid()});
  EXPECT_TRUE(pidsHolding(scan, idle).empty());
  // The process name, at most 15 bytes on Linux, never the arguments.
  const std::string command = scan.holders.front().command;
  EXPECT_FALSE(command.empty());
  EXPECT_TRUE(std::string("varnel_unit_tests").starts_with(command)) << command;

  // Many holders at once, each found.
  std::vector<int> all{getpid()};
  HoldingChildren children;
  for (int i = 0; i < 150; ++i) {
    const pid_t child = children.start();
    ASSERT_GT(child, 0);
    all.push_back(child);
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(pidsHolding(findFileHolders(files), held), all);

  children.endAll();
  EXPECT_EQ(pidsHolding(findFileHolders(files), held), std::vector<int>{getpid()});
  close(again);
  close(fd);
  EXPECT_TRUE(findFileHolders(files).holders.empty());
}

}  // namespace
}  // namespace varnel::platform
