#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/result.hpp"
#include "pkg/base/unique_fd.hpp"

namespace varnel::ctl {

// The most a line of the stream or an event's data may take: an event of the
// service carries the scan and the node facts, 8.8 MB for the 50,000 nodes
// the black-box suite lists. Anything may listen on the service's port, so
// nothing past this is held.
inline constexpr std::size_t kEventLimit = std::size_t{16} << 20;

// The data of server-sent events (the WHATWG HTML standard's event stream
// format) as bytes arrive: lines end in LF, CRLF or CR; "data" fields join
// with LF; a blank line ends an event; comments and other fields are
// skipped. An event without data is no event, nor is one of a type of its
// own ("event: heartbeat"): only the default type carries the state.
class EventStreamParser {
 public:
  explicit EventStreamParser(std::size_t limit = kEventLimit) : limit_(limit) {}

  // The data of every event the bytes complete, in order; fails, for good,
  // once a line or an event's data would pass the limit.
  [[nodiscard]] Result<std::vector<std::string>> feed(std::string_view bytes);

 private:
  [[nodiscard]] Error line(std::string_view text, std::vector<std::string>& events);
  [[nodiscard]] std::string limitText() const;

  std::size_t limit_;
  std::string partial_;  // an unfinished line
  bool afterCarriageReturn_ = false;
  std::optional<std::string> data_;
  std::string type_;  // the event's "event" field
  Error failure_;
};

// What one read of the stream brought.
struct StreamNews {
  std::vector<std::string> events;  // the data of each event, in order
  bool ended = false;               // the service closed the stream
};

// A stream of the service's /api/events, read as it comes; the descriptor
// closes with it.
class ServiceEventStream {
 public:
  // How long the stream may stay silent before the service is taken for
  // stopped: two of the heartbeat periods (15 s) that it sends while the
  // state is quiet, as the page waits.
  static constexpr int kSilenceMillis = 30'000;

  // The stream when the service runs and offers one; nullopt when nothing
  // listens, or an older service answers 404, a full one 503 (no stream, and
  // the caller looks by itself). Fails when what answers is no HTTP reply of
  // an event stream, or gives none within its deadline.
  [[nodiscard]] static Result<std::optional<ServiceEventStream>> open();

  ServiceEventStream(ServiceEventStream&& other) noexcept = default;
  ServiceEventStream& operator=(ServiceEventStream&&) = delete;

  [[nodiscard]] int fd() const { return fd_.get(); }

  // The events that came, from what is there without waiting for more, at
  // most a buffer of it: a peer that writes faster than this reads gets its
  // bytes taken a buffer at a time. Fails on a stream that does not read.
  [[nodiscard]] Result<StreamNews> read();

 private:
  explicit ServiceEventStream(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
  EventStreamParser parser_;
  std::string pending_;  // bytes that came with the head
  bool ended_ = false;
};

}  // namespace varnel::ctl
