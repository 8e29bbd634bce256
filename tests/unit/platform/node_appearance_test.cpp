#include "pkg/platform/node_appearance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "tests/unit/usb/fixture_dir.hpp"

namespace varnel::platform {
namespace {

std::int64_t nowMillis() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

FileIdentity identityOf(const std::string& path, bool follow = true) {
  struct stat status {};
  EXPECT_EQ(follow ? stat(path.c_str(), &status) : lstat(path.c_str(), &status), 0) << path;
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

TEST(NodeAppearance, TellsWhenANodeWasMadeAndWhichFileItIs) {
  usb::testing::FixtureDir dev;
  const std::int64_t before = nowMillis();
  dev.addAll({"cu.made", "tty.link->cu.made", "tty.dangling->cu.gone"});
  const std::int64_t after = nowMillis();
  const std::string made = dev.path() + "/cu.made";

  const NodeAppearance node = nodeAppearance(made);
  EXPECT_EQ(node.error, 0);
  EXPECT_EQ(node.identity, identityOf(made));
  // File system clocks may lag the wall clock by a tick.
  EXPECT_GE(node.appearedMillis, before - 20);
  EXPECT_LE(node.appearedMillis, after + 20);

  const NodeAppearance link = nodeAppearance(dev.path() + "/tty.link");
  EXPECT_EQ(link.error, 0);
  EXPECT_EQ(link.identity, node.identity);

  const NodeAppearance dangling = nodeAppearance(dev.path() + "/tty.dangling");
  EXPECT_EQ(dangling.error, 0);
  EXPECT_EQ(dangling.identity, identityOf(dev.path() + "/tty.dangling", false));

  EXPECT_EQ(nodeAppearance(dev.path() + "/cu.missing").error, ENOENT);
}

#if !defined(__APPLE__)
TEST(NodeAppearance, IsTheBirthNotTheLastChange) {
  usb::testing::FixtureDir dev;
  dev.add("cu.old");
  const std::string path = dev.path() + "/cu.old";
  const std::int64_t born = nodeAppearance(path).appearedMillis;
  // A later change of mode moves the status change time only; where the file
  // system keeps no birth time the appearance moves with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  struct statx status {};
  ASSERT_EQ(statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &status), 0);
  if ((status.stx_mask & STATX_BTIME) == 0) GTEST_SKIP() << "no birth time on this file system";
  EXPECT_EQ(nodeAppearance(path).appearedMillis, born);
}
#endif

}  // namespace
}  // namespace varnel::platform
