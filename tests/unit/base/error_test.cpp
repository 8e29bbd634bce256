#include "pkg/base/error.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace varnel {
namespace {

// These texts reach replies and the start-up failure line.
TEST(OsErrorText, ReadsOnAfterAColon) {
  EXPECT_EQ(osErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(osErrorText(ENOTDIR), "not a directory");
  EXPECT_EQ(osErrorText(std::error_code(EADDRINUSE, std::system_category())),
            "address already in use");
}

// A system failure reads as "context: the system's text", the form the
// service's replies, its log and varnelctl have always shown, and keeps the
// code to decide on.
TEST(Error, FromASystemFailureReadsAsBeforeAndKeepsItsCode) {
  struct Case {
    int errnum;
    const char* message;
  };
  const Case cases[] = {
      {ENOENT, "open /dev/cu.x: no such file or directory"},
      {EACCES, "open /dev/cu.x: permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const Error fromErrno = Error::fromErrno("open /dev/cu.x", c.errnum);
    EXPECT_TRUE(fromErrno.failed());
    EXPECT_EQ(fromErrno.message(), c.message);
    EXPECT_EQ(fromErrno.message(), "open /dev/cu.x: " + osErrorText(c.errnum));
    EXPECT_EQ(fromErrno.code(), std::errc(c.errnum));
    const Error fromCode =
        Error::fromCode("open /dev/cu.x", std::error_code(c.errnum, std::system_category()));
    EXPECT_EQ(fromCode.message(), c.message);
    EXPECT_EQ(fromCode.code(), std::errc(c.errnum));
  }
  // Without a context, the system's text alone, for the caller to wrap.
  EXPECT_EQ(Error::fromErrno("", ENOTDIR).message(), "not a directory");
}

TEST(Error, WrappingKeepsTheCauseAndItsCode) {
  const Error cause = Error::fromErrno("stat /dev/cu.a", ENOENT);
  const Error wrapped = Error::wrap("获取串口列表失败: ", cause);
  EXPECT_EQ(wrapped.message(), "获取串口列表失败: stat /dev/cu.a: no such file or directory");
  EXPECT_EQ(wrapped.code(), std::errc::no_such_file_or_directory);
  ASSERT_NE(wrapped.cause(), nullptr);
  EXPECT_EQ(wrapped.cause()->message(), cause.message());
  EXPECT_EQ(wrapped.cause()->code(), cause.code());

  // Twice wrapped, the innermost code still shows; a code given in wrapping
  // is the wrapper's alone.
  EXPECT_EQ(Error::wrap("a: ", wrapped).code(), std::errc::no_such_file_or_directory);
  const Error recoded = Error::wrap("b: ", cause, std::make_error_code(std::errc::io_error));
  EXPECT_EQ(recoded.code(), std::errc::io_error);
  EXPECT_EQ(recoded.cause()->code(), std::errc::no_such_file_or_directory);

  // A failure told only in words has no code, and neither has success.
  const Error plain("a verb is missing");
  EXPECT_TRUE(plain.failed());
  EXPECT_FALSE(plain.code());
  EXPECT_FALSE(Error::wrap("x: ", plain).code());
  EXPECT_FALSE(Error().code());
}

}  // namespace
}  // namespace varnel
