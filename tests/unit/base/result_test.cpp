/*
 * Checks that a Result reports either a value or an error, that Error::wrap prefixes the message
 * while keeping the inner error as its cause, and that a move-only value can be taken out.
 */
#include "pkg/base/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace varnel {
namespace {

TEST(Result, HoldsEitherTheValueOrTheFailure) {
  Result<std::string> value = std::string("ttyS0");
  ASSERT_TRUE(value.ok());
  EXPECT_FALSE(value.error());
  EXPECT_EQ(value.value(), "ttyS0");

  const Result<std::string> failed = Error::wrap("scan: ", Error("open /dev: denied"));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "scan: open /dev: denied");
  ASSERT_NE(failed.error().cause(), nullptr);
  EXPECT_EQ(failed.error().cause()->message(), "open /dev: denied");
}

// A value that cannot be copied leaves the Result whole.
TEST(Result, GivesUpAMoveOnlyValue) {
  Result<std::unique_ptr<int>> held = std::make_unique<int>(7);
  ASSERT_TRUE(held.ok());
  // A unique_ptr cannot be copied, so value() has to be called on an rvalue for the pointer to
  // move out.
  const std::unique_ptr<int> taken = std::move(held).value();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(*taken, 7);
}

}  // namespace
}  // namespace varnel
