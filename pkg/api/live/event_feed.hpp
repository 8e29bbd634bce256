#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/http/live_body.hpp"

namespace varnel::api {

// One reader's side of the feed: the event text not yet taken by the server.
// Ended by the feed when the reader falls too far behind.
class EventSubscription : public http::LiveBody {
 public:
  bool takeReady(std::string& out) override;
  void setWake(std::function<void()> wake) override { wake_ = std::move(wake); }
  [[nodiscard]] std::uint64_t heldBytes() const override { return pending_.capacity(); }

  // Queues text; when it would take the unsent bytes past limit while
  // others still wait, the subscription ends instead, and what was queued is
  // dropped.
  void push(std::string_view text, std::size_t limit);
  [[nodiscard]] bool ended() const { return ended_; }

 private:
  std::string pending_;
  std::function<void()> wake_;
  bool ended_ = false;
};

// The events of the device state, fanned out to every reader of the stream.
// Each event carries the whole state and a growing id; a new reader gets the
// latest event first, whatever it saw before. Readers are bounded in number
// and in what each may leave unread. Pure: the caller decides when to send,
// and the server takes the text from each subscription.
class EventFeed {
 public:
  static constexpr std::size_t kMaxReaders = 32;
  // Unsent bytes past which a reader that does not read is dropped (a
  // single event always goes whole); the browser reconnects and gets the
  // current state.
  static constexpr std::size_t kMaxUnsentBytes = 64 * 1024;
  // How long a browser waits before it reconnects.
  static constexpr std::uint64_t kRetryMillis = 2000;
  static constexpr std::uint64_t kHeartbeatMillis = 15000;

  // A new reader, the latest event queued already (before the first, it gets
  // the first when it is sent); nullptr when kMaxReaders are reading.
  [[nodiscard]] std::shared_ptr<EventSubscription> subscribe();
  // Sends data as the next event to every reader.
  void send(std::string_view data);
  // A "heartbeat" event to every reader, every kHeartbeatMillis while the
  // state is quiet, so that a quiet stream is not taken for a dead one: the
  // page sees it (a comment would reach no script) and tells a stopped
  // service by its absence.
  void heartbeat();

  [[nodiscard]] std::size_t readerCount() const;
  [[nodiscard]] std::uint64_t lastId() const { return lastId_; }
  [[nodiscard]] bool hasEvent() const { return !latest_.empty(); }
  // Called when the number of readers rises from none, or falls to none.
  std::function<void()> onReadersChanged;

 private:
  // Drops the readers that are gone or ended; true when someone remains.
  void prune();

  std::vector<std::weak_ptr<EventSubscription>> readers_;
  std::string latest_;  // the latest event's text
  std::uint64_t lastId_ = 0;
};

}  // namespace varnel::api
