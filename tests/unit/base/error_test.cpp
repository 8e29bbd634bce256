#include "pkg/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace varnel {
namespace {

// These texts reach replies and the start-up failure line.
TEST(OsErrorText, ReadsOnAfterAColon) {
  EXPECT_EQ(osErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(osErrorText(ENOTDIR), "not a directory");
  EXPECT_EQ(osErrorText(std::error_code(EADDRINUSE, std::system_category())),
            "address already in use");
}

}  // namespace
}  // namespace varnel
