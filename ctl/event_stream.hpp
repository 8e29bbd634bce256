#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/base/unique_fd.hpp"

namespace varnel::ctl {

// The data of server-sent events (the WHATWG HTML standard's event stream
// format) as bytes arrive: lines end in LF, CRLF or CR; "data" fields join
// with LF; a blank line ends an event; comments and other fields are
// skipped. An event without data is no event, nor is one of a type of its
// own ("event: heartbeat"): only the default type carries the state.
class EventStreamParser {
 public:
  // The data of every event the bytes complete, in order.
  [[nodiscard]] std::vector<std::string> feed(std::string_view bytes);

 private:
  void line(std::string_view text, std::vector<std::string>& events);

  std::string partial_;  // an unfinished line
  bool afterCarriageReturn_ = false;
  std::optional<std::string> data_;
  std::string type_;  // the event's "event" field
};

// A stream of the service's /api/events, read as it comes; the descriptor
// closes with it.
class ServiceEventStream {
 public:
  // The stream when the service runs and offers one (an older service
  // answers 404, a full one 503: no stream, and the caller looks by itself).
  [[nodiscard]] static std::optional<ServiceEventStream> open();

  ServiceEventStream(ServiceEventStream&& other) noexcept = default;
  ServiceEventStream& operator=(ServiceEventStream&&) = delete;

  [[nodiscard]] int fd() const { return fd_.get(); }

  // The data of the events that came, reading what is there without waiting
  // for more; nullopt once the service closed the stream.
  [[nodiscard]] std::optional<std::vector<std::string>> read();

 private:
  explicit ServiceEventStream(UniqueFd fd) : fd_(std::move(fd)) {}

  UniqueFd fd_;
  EventStreamParser parser_;
  std::string pending_;  // bytes that came with the head
  bool closed_ = false;
};

}  // namespace varnel::ctl
