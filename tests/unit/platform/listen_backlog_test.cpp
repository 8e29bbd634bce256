/*
 * Checks that clampBacklog replaces a missing, zero or negative backlog with 128 and caps large
 * ones at 65535.
 */
#include "pkg/platform/listen_backlog.hpp"

#include <gtest/gtest.h>

namespace varnel::platform {
namespace {

TEST(ClampBacklog, FallsBackTo128AndCapsAt65535) {
  EXPECT_EQ(clampBacklog(std::nullopt), 128);
  EXPECT_EQ(clampBacklog(0), 128);
  EXPECT_EQ(clampBacklog(-1), 128);
  EXPECT_EQ(clampBacklog(4096), 4096);
  EXPECT_EQ(clampBacklog(65535), 65535);
  EXPECT_EQ(clampBacklog(65536), 65535);
  // The low 32 bits are zero, so narrowing before capping would give 128.
  EXPECT_EQ(clampBacklog(1LL << 40), 65535);
}

}  // namespace
}  // namespace varnel::platform
