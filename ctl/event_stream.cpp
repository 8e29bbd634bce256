/*
 * Server-sent events are read from the service on the loopback address and handed out as strings
 * of event data. ServiceEventStream::open connects, sends the request, reads to the end of the
 * reply head and keeps what came after it in pending_. Each read() joins those bytes with at most
 * one buffer from the socket and feeds them to EventStreamParser, which carries unfinished lines
 * and events over to the next call. Since read() does not wait, the caller polls fd(), but it
 * should read once right after open(), because poll cannot tell of bytes already in pending_.
 */
#include "ctl/event_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "ctl/http_reply.hpp"
#include "ctl/service_client.hpp"
#include "pkg/base/error.hpp"
#include "pkg/base/text.hpp"
#include "pkg/platform/no_sigpipe.hpp"

namespace varnel::ctl {

// Lines and events may be split between calls at any byte. When a failure comes up, the call
// returns it alone, without the events completed earlier in the same bytes.
Result<std::vector<std::string>> EventStreamParser::feed(std::string_view bytes) {
  std::vector<std::string> events;
  for (const char c : bytes) {
    if (failure_) break;
    // The CR has already ended this line, perhaps in the previous call. Taken as a line of its
    // own, the LF would be a blank line and end the event too early.
    if (c == '\n' && afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      continue;
    }
    afterCarriageReturn_ = c == '\r';
    if (c == '\r' || c == '\n') {
      failure_ = line(partial_, events);
      partial_.clear();
    } else if (partial_.size() == limit_) {
      // A line of exactly limit_ bytes still passes; the next byte fails before it is stored.
      failure_ = Error("a line of the event stream is longer than " + limitText());
    } else {
      partial_.push_back(c);
    }
  }
  if (failure_) return failure_;
  return events;
}

std::string EventStreamParser::limitText() const {
  // 16 << 20 reads "16 MiB", while a limit of 1000 reads "1000 bytes".
  if (limit_ % (std::size_t{1} << 20) == 0) return std::to_string(limit_ >> 20) + " MiB";
  return std::to_string(limit_) + " bytes";
}

Error EventStreamParser::line(std::string_view text, std::vector<std::string>& events) {
  if (text.empty()) {
    // Only the default type carries the state; the heartbeat is typed.
    if (data_ && (type_.empty() || type_ == "message")) events.push_back(std::move(*data_));
    // Both are cleared even when the event was skipped, or a heartbeat's type would stick to the
    // next event and hide it.
    data_.reset();
    type_.clear();
    return {};
  }
  if (text.front() == ':') return {};
  const auto colon = text.find(':');
  // Without a colon the whole line is the field name and its value is empty. Just one space after
  // the colon is dropped, so further ones belong to the value.
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "event") type_ = value;
  if (field != "data") return {};
  // The 1 is the joining LF. The first data line needs no check, since feed() has already held the
  // line to the limit.
  if (data_ && data_->size() + 1 + value.size() > limit_) {
    return Error("an event of the stream is larger than " + limitText());
  }
  if (data_) {
    data_->push_back('\n');
    data_->append(value);
  } else {
    data_ = std::string(value);
  }
  return {};
}

namespace {

using Clock = std::chrono::steady_clock;

// The time left is computed anew each round, so signals cannot stretch the wait. True may also
// mean an error or a hang-up on the descriptor, which the caller's next socket call has to find
// out.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

Result<std::optional<ServiceEventStream>> ServiceEventStream::open() {
  using Opened = Result<std::optional<ServiceEventStream>>;
  const auto failed = [](std::string_view why) {
    return Opened(Error("127.0.0.1:" + std::to_string(kServicePort) +
                        " gave no event stream: " + std::string(why)));
  };
  // No close-on-exec: varnelctl starts no other program (nor has macOS
  // SOCK_CLOEXEC).
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket.valid()) return Opened(std::nullopt);
  // The number is kept because the stream now owns the socket and closes it on every early return
  // below.
  const int fd = socket.get();
  ServiceEventStream stream(std::move(socket));
  platform::suppressSigpipe(fd);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline)) return Opened(std::nullopt);
    // Writable only means that the connection attempt is over; SO_ERROR tells whether it
    // succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return Opened(std::nullopt);
  }
  constexpr std::string_view kRequest =
      "GET /api/events HTTP/1.1\r\nHost: localhost\r\nUser-Agent: varnelctl\r\n"
      "Accept: text/event-stream\r\n\r\n";
  // A few dozen bytes go into an empty socket buffer at once.
  if (::send(fd, kRequest.data(), kRequest.size(), platform::kSendNoSignal) !=
      static_cast<ssize_t>(kRequest.size())) {
    return failed("the request was not taken");
  }

  // The head, then whatever of the stream came with it.
  constexpr std::size_t kHeadLimit = 65536;
  std::string raw;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    // Tested before each read, so raw can pass the limit by at most one buffer.
    if (raw.size() > kHeadLimit) return failed("a reply head larger than 64 KiB");
    if (!waitFor(fd, POLLIN, deadline)) return failed("no reply head within 2 s");
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    // A wakeup without data goes back to waiting, under the same deadline.
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (got < 0) return failed("recv: " + osErrorText(errno));
    if (got == 0) return failed("the reply head cut short");
    raw.append(buffer, static_cast<std::size_t>(got));
    // The search covers all of raw, so a blank line split between two reads is found.
    headEnd = raw.find("\r\n\r\n");
  }
  // The head alone, as a reply without a body, tells the status and type.
  const Result<HttpReply> head = parseHttpReply(std::string_view(raw).substr(0, headEnd + 4));
  if (!head.ok()) return failed(head.error().message());
  if (head.value().status != 200) return Opened(std::nullopt);
  const std::string_view fields = std::string_view(raw).substr(0, headEnd);
  if (toLowerAscii(fields).find("content-type: text/event-stream") == std::string::npos) {
    return failed("a reply of another type");
  }
  // What came after the head is the stream's start; read() hands it out.
  stream.pending_ = raw.substr(headEnd + 4);
  return Opened(std::move(stream));
}

Result<StreamNews> ServiceEventStream::read() {
  StreamNews news;
  if (ended_) {
    news.ended = true;
    return news;
  }
  std::string bytes = std::move(pending_);
  // A moved-from string may still hold something; clearing it keeps the bytes from being parsed
  // twice.
  pending_.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      bytes.append(buffer, static_cast<std::size_t>(got));
      break;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) break;
    // Closed, or reset: the events that came before it still count, once.
    ended_ = news.ended = true;
    break;
  }
  // This runs after the end as well, so the last complete events are delivered. One without its
  // closing blank line stays in the parser.
  Result<std::vector<std::string>> events = parser_.feed(bytes);
  if (!events.ok()) {
    return Error("127.0.0.1:" + std::to_string(kServicePort) +
                 " gave no usable event stream: " + events.error().message());
  }
  news.events = std::move(events).value();
  return news;
}

}  // namespace varnel::ctl
