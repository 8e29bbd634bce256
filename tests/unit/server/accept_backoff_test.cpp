#include "pkg/server/accept_backoff.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace varnel::server {
namespace {

using std::chrono::milliseconds;

TEST(AcceptBackoff, DoublesFromFiveMillisecondsUpToOneSecondAndResets) {
  AcceptBackoff backoff;
  std::vector<std::string> written;
  for (int i = 0; i < 10; ++i) written.push_back(formatDuration(backoff.next()));
  EXPECT_EQ(written, (std::vector<std::string>{"5ms", "10ms", "20ms", "40ms", "80ms", "160ms",
                                               "320ms", "640ms", "1s", "1s"}));
  backoff.reset();
  EXPECT_EQ(backoff.next(), milliseconds(5));
}

TEST(FormatDuration, WritesLikeTheLogLines) {
  const std::pair<long long, const char*> cases[] = {
      {0, "0s"},      {1, "1ms"},      {999, "999ms"}, {1000, "1s"},
      {1500, "1.5s"}, {2050, "2.05s"}, {60000, "60s"}, {-5, "-5ms"},
  };
  for (const auto& [ms, text] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(formatDuration(milliseconds(ms)), text);
  }
}

TEST(AcceptBackoff, OnlyPassingFailuresAreTemporary) {
  for (int error : {EMFILE, ENFILE, ENOBUFS, ENOMEM, EINTR, EAGAIN, EWOULDBLOCK, ETIMEDOUT,
                    ECONNRESET, ECONNABORTED}) {
    EXPECT_TRUE(isTemporaryAcceptError(error)) << error;
  }
  for (int error : {EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP, EFAULT, EPERM}) {
    EXPECT_FALSE(isTemporaryAcceptError(error)) << error;
  }
}

}  // namespace
}  // namespace varnel::server
