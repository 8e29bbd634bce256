#include "pkg/platform/file_holders.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#include <unistd.h>

#include <algorithm>

#include "tests/unit/usb/fixture_dir.hpp"

namespace varnel::platform {
namespace {

FileIdentity identityOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

std::vector<int> pidsHolding(const FileHolderScan& scan, const FileIdentity& file) {
  std::vector<int> pids;
  for (const auto& holder : scan.holders) {
    if (holder.file == file) pids.push_back(holder.pid);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// A child that keeps the parent's descriptors open until it is killed.
pid_t holdingChild() {
  const pid_t pid = fork();
  if (pid == 0) {
#if defined(__linux__)
    // Gone with the test, even one that stops half-way.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
    for (;;) pause();
  }
  return pid;
}

void endChild(pid_t pid) {
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

TEST(FindFileHolders, FindsTheProcessesThatHoldAFileAndForgetsThoseThatEnded) {
  usb::testing::FixtureDir dev;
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
  for (int i = 0; i < 150; ++i) {
    const pid_t child = holdingChild();
    ASSERT_GT(child, 0);
    all.push_back(child);
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(pidsHolding(findFileHolders(files), held), all);

  for (const int pid : all) {
    if (pid != getpid()) endChild(pid);
  }
  EXPECT_EQ(pidsHolding(findFileHolders(files), held), std::vector<int>{getpid()});
  close(again);
  close(fd);
  EXPECT_TRUE(findFileHolders(files).holders.empty());
}

}  // namespace
}  // namespace varnel::platform
