#include "pkg/server/accept_backoff.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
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

// The errno accept(2) gives for a listener in each state, 0 when it succeeds.
int acceptError(int fd) {
  const int client = ::accept(fd, nullptr, nullptr);
  if (client < 0) return errno;
  ::close(client);
  return 0;
}

struct Socket {
  explicit Socket(int type) : fd(::socket(AF_INET, type, 0)) {}
  ~Socket() { ::close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // Bound to a free loopback port.
  sockaddr_in bind() const {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), length), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return address;
  }

  int fd;
};

// The failures the kernel gives a listener that has run out of something, or
// that has nothing to accept yet, pass by themselves; those of a descriptor
// that cannot accept at all never do.
TEST(IsTemporaryAcceptError, ClassifiesWhatTheKernelReports) {
  Socket listener(SOCK_STREAM);
  const sockaddr_in address = listener.bind();
  ASSERT_EQ(::listen(listener.fd, 8), 0);
  ASSERT_EQ(::fcntl(listener.fd, F_SETFL, O_NONBLOCK), 0);
  const int nothingQueued = acceptError(listener.fd);
  EXPECT_EQ(nothingQueued, EAGAIN);
  EXPECT_TRUE(isTemporaryAcceptError(nothingQueued));

  // A queued connection but no descriptor left to take it.
  Socket client(SOCK_STREAM);
  ASSERT_EQ(::connect(client.fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const int lowestFree = ::dup(listener.fd);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit exhausted = limit;
  exhausted.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &exhausted), 0);
  const int outOfDescriptors = acceptError(listener.fd);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(outOfDescriptors, EMFILE);
  EXPECT_TRUE(isTemporaryAcceptError(outOfDescriptors));

  Socket notListening(SOCK_STREAM);
  notListening.bind();
  Socket datagram(SOCK_DGRAM);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  ::close(pipeEnds[1]);
  const int closed = ::dup(pipeEnds[0]);
  ::close(closed);
  const std::pair<const char*, int> permanent[] = {
      {"not listening", acceptError(notListening.fd)},
      {"datagram socket", acceptError(datagram.fd)},
      {"pipe", acceptError(pipeEnds[0])},
      {"closed descriptor", acceptError(closed)},
  };
  ::close(pipeEnds[0]);
  for (const auto& [what, error] : permanent) {
    SCOPED_TRACE(what);
    EXPECT_NE(error, 0);
    EXPECT_FALSE(isTemporaryAcceptError(error));
  }
}

// What no test can make the kernel report on demand: a peer that gives up
// while it is being accepted, a system short of memory or descriptors, a
// signal; and, on the other side, failures no retry can mend.
TEST(IsTemporaryAcceptError, ConditionsATestCannotProvoke) {
  for (int error :
       {ECONNABORTED, ECONNRESET, ETIMEDOUT, ENFILE, ENOBUFS, ENOMEM, EINTR, EWOULDBLOCK}) {
    EXPECT_TRUE(isTemporaryAcceptError(error)) << error;
  }
  for (int error : {EFAULT, EPERM}) {
    EXPECT_FALSE(isTemporaryAcceptError(error)) << error;
  }
}

}  // namespace
}  // namespace varnel::server
