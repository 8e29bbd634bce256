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
#include "pkg/base/text.hpp"
#include "pkg/platform/no_sigpipe.hpp"

namespace varnel::ctl {

std::vector<std::string> EventStreamParser::feed(std::string_view bytes) {
  std::vector<std::string> events;
  for (const char c : bytes) {
    if (c == '\n' && afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      continue;
    }
    afterCarriageReturn_ = c == '\r';
    if (c == '\r' || c == '\n') {
      line(partial_, events);
      partial_.clear();
    } else {
      partial_.push_back(c);
    }
  }
  return events;
}

void EventStreamParser::line(std::string_view text, std::vector<std::string>& events) {
  if (text.empty()) {
    // Only the default type carries the state; the heartbeat is typed.
    if (data_ && (type_.empty() || type_ == "message")) events.push_back(std::move(*data_));
    data_.reset();
    type_.clear();
    return;
  }
  if (text.front() == ':') return;
  const auto colon = text.find(':');
  const std::string_view field = text.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? "" : text.substr(colon + 1);
  if (value.starts_with(' ')) value.remove_prefix(1);
  if (field == "event") type_ = value;
  if (field != "data") return;
  if (data_) {
    data_->push_back('\n');
    data_->append(value);
  } else {
    data_ = std::string(value);
  }
}

namespace {

using Clock = std::chrono::steady_clock;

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

std::optional<ServiceEventStream> ServiceEventStream::open() {
  // No close-on-exec: varnelctl starts no other program (nor has macOS
  // SOCK_CLOEXEC).
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM, 0));
  if (!socket.valid()) return std::nullopt;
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
    if (errno != EINPROGRESS || !waitFor(fd, POLLOUT, deadline)) return std::nullopt;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return std::nullopt;
  }
  constexpr std::string_view kRequest =
      "GET /api/events HTTP/1.1\r\nHost: localhost\r\nUser-Agent: varnelctl\r\n"
      "Accept: text/event-stream\r\n\r\n";
  // A few dozen bytes go into an empty socket buffer at once.
  if (::send(fd, kRequest.data(), kRequest.size(), platform::kSendNoSignal) !=
      static_cast<ssize_t>(kRequest.size())) {
    return std::nullopt;
  }

  // The head, then whatever of the stream came with it.
  std::string raw;
  char buffer[4096];
  std::size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    if (raw.size() > 65536 || !waitFor(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
      if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      return std::nullopt;
    }
    raw.append(buffer, static_cast<std::size_t>(got));
    headEnd = raw.find("\r\n\r\n");
  }
  // The head alone, as a reply without a body, tells the status and type.
  const Result<HttpReply> head = parseHttpReply(std::string_view(raw).substr(0, headEnd + 4));
  if (!head.ok() || head.value().status != 200) return std::nullopt;
  const std::string_view fields = std::string_view(raw).substr(0, headEnd);
  if (toLowerAscii(fields).find("content-type: text/event-stream") == std::string::npos) {
    return std::nullopt;
  }
  // What came after the head is the stream's start; read() hands it out.
  stream.pending_ = raw.substr(headEnd + 4);
  return stream;
}

std::optional<std::vector<std::string>> ServiceEventStream::read() {
  if (closed_) return std::nullopt;
  std::vector<std::string> events = parser_.feed(pending_);
  pending_.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      for (std::string& event :
           parser_.feed(std::string_view(buffer, static_cast<std::size_t>(got)))) {
        events.push_back(std::move(event));
      }
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return events;
    // Closed: the events that came before it still count, once.
    closed_ = true;
    if (events.empty()) return std::nullopt;
    return events;
  }
}

}  // namespace varnel::ctl
