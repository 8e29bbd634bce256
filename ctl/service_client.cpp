/*
 * Sends one HTTP GET to the loopback port and gives the bytes that come back to parseHttpReply.
 * The socket is non-blocking, and waiting is left to waitFor, which works against a fixed
 * deadline: one for connecting, a second for sending and receiving together. A connection that
 * can't be made counts as kNotRunning; a socket that can't be created, or trouble once connected,
 * counts as kFailed.
 */
#include "ctl/service_client.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "pkg/base/error.hpp"
#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/no_sigpipe.hpp"

namespace varnel::ctl {

namespace {

using Clock = std::chrono::steady_clock;

// "5 s", "0.3 s".
std::string secondsOf(int millis) {
  // Tenths are cut off, not rounded: 1250 gives "1.2 s".
  std::string text = std::to_string(millis / 1000);
  if (millis % 1000 != 0) {
    text += '.';
    text += std::to_string(millis % 1000 / 100);
  }
  text += " s";
  return text;
}

int millisLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at 0 because poll takes a negative timeout as no limit at all.
  return left < 0 ? 0 : static_cast<int>(left);
}

// Waits for events on fd until the deadline; false when the time ran out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  pollfd p{fd, events, 0};
  for (;;) {
    // The time left is worked out again after a signal, so interruptions don't stretch the wait. A
    // positive result may also mean an error or hang-up on fd; the caller's next socket call finds
    // out which.
    const int ready = ::poll(&p, 1, millisLeft(deadline));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

ServiceAnswer failed(std::string_view failure) {
  ServiceAnswer answer;
  answer.state = ServiceAnswer::State::kFailed;
  answer.failure = "127.0.0.1:";
  answer.failure += std::to_string(kServicePort);
  answer.failure += " gave no usable reply: ";
  answer.failure += failure;
  return answer;
}

}  // namespace

ServiceAnswer askService(std::string_view target, int connectMillis, int replyMillis) {
  // No close-on-exec: varnelctl starts no other program (nor has macOS
  // SOCK_CLOEXEC).
  const UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket.valid()) return failed("socket: " + osErrorText(errno));
  platform::suppressSigpipe(socket.get());
  // Without O_NONBLOCK, connect, send and recv could block past the deadlines.
  const int flags = ::fcntl(socket.get(), F_GETFL);
  ::fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto connectDeadline = Clock::now() + std::chrono::milliseconds(connectMillis);
  if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // EINPROGRESS means the connection is still being made. The default answer returned here and
    // below is kNotRunning, so a refusal and a timeout look the same to the caller.
    if (errno != EINPROGRESS) return {};
    if (!waitFor(socket.get(), POLLOUT, connectDeadline)) return {};
    // POLLOUT says only that the attempt is over; SO_ERROR says how it ended, with 0 for
    // connected.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return {};
  }

  // The reply's time starts once connected, so with the defaults a call may take about 300 + 5000
  // ms.
  const auto deadline = Clock::now() + std::chrono::milliseconds(replyMillis);
  std::string request = "GET ";
  request.append(target);
  // "Connection: close" makes the service end the stream after its reply, which is what ends the
  // reading loop below.
  request.append(
      " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: varnelctl\r\nConnection: close\r\n\r\n");
  std::string_view unsent = request;
  while (!unsent.empty()) {
    // send may take only part of the request; the view then shrinks to what is left.
    const ssize_t sent =
        ::send(socket.get(), unsent.data(), unsent.size(), platform::kSendNoSignal);
    if (sent > 0) {
      unsent.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(socket.get(), POLLOUT, deadline)) return failed("the request was not taken");
    } else {
      return failed("send: " + osErrorText(errno));
    }
  }

  std::string raw;
  // Reserved, not touched: only what arrives takes memory, and growing
  // never copies the bytes read so far.
  raw.reserve(kReplyLimit + 1);
  char buffer[16384];
  for (;;) {
    // Checked on every turn: a peer that always has a few bytes ready never
    // lets poll time out.
    if (Clock::now() >= deadline) return failed("no whole reply within " + secondsOf(replyMillis));
    const ssize_t got = ::recv(socket.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      // Checked before appending, so raw stays within the limit: a reply of exactly kReplyLimit
      // bytes passes, one byte more fails.
      if (raw.size() + static_cast<std::size_t>(got) > kReplyLimit) {
        return failed("a reply larger than " + std::to_string(kReplyLimit >> 20) + " MiB");
      }
      raw.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      // The peer has closed. What arrived, even if nothing, goes to parseHttpReply to judge.
      break;
    } else if (errno == EAGAIN || errno == EINTR) {
      if (!waitFor(socket.get(), POLLIN, deadline)) {
        return failed("no whole reply within " + secondsOf(replyMillis));
      }
    } else {
      return failed("recv: " + osErrorText(errno));
    }
  }
  Result<HttpReply> reply = parseHttpReply(raw);
  if (!reply.ok()) return failed(reply.error().message());
  ServiceAnswer answer;
  answer.state = ServiceAnswer::State::kAnswered;
  answer.reply = std::move(reply).value();
  return answer;
}

}  // namespace varnel::ctl
