#include "pkg/platform/executable_path.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

namespace varnel::platform {
namespace {

// The test binary's own file, however the test was started.
TEST(ExecutablePath, IsTheRunningProgramsAbsolutePath) {
  const Result<std::string> path = executablePath();
  ASSERT_TRUE(path.ok()) << path.error().message();
  ASSERT_FALSE(path.value().empty());
  EXPECT_EQ(path.value().front(), '/');
  EXPECT_EQ(path.value().substr(path.value().rfind('/') + 1), "varnel_unit_tests");
  struct stat info {};
  ASSERT_EQ(::stat(path.value().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
}

}  // namespace
}  // namespace varnel::platform
