#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "pkg/http/live_body.hpp"

namespace varnel::api {

// Milliseconds of a clock that only moves forward.
using FeedClock = std::function<std::uint64_t()>;

// One reader's side of the feed: what waits for the server to take it (the
// retry line first, then the newest event, or else a heartbeat), and when
// its client last caught up. Everything waiting is shared with the feed and
// the other readers; a reader that falls behind skips to the newest state
// instead of piling events up, so it never waits on more than the event
// being written and the one after it.
class EventSubscription : public http::LiveBody {
 public:
  // Caught up as it starts: nothing was sent to it yet.
  explicit EventSubscription(FeedClock clock);

  bool takeReady(std::vector<http::LiveChunk>& out) override;
  void setWake(std::function<void()> wake) override { wake_ = std::move(wake); }
  void clientCaughtUp() override { caughtUpAt_ = clock_(); }
  // Nothing of its own: what waits is the feed's latest event, its retry
  // line or its heartbeat, each held once for every reader.
  [[nodiscard]] std::uint64_t heldBytes() const override { return 0; }

  // The line every stream starts with, ahead of whatever comes next.
  void offerRetry(http::LiveChunk retry);
  // The event to send next, in the place of one still waiting, and of a
  // waiting heartbeat, which an event makes needless.
  void offerEvent(http::LiveChunk event);
  // A heartbeat, unless something waits already: whatever the reader gets
  // tells it that the service is alive.
  void offerHeartbeat(const http::LiveChunk& heartbeat);
  // Ends the stream: what waits is dropped, and the server closes the
  // connection.
  void end();

  [[nodiscard]] bool ended() const override { return ended_; }
  // When the client last had everything it was sent.
  [[nodiscard]] std::uint64_t caughtUpAt() const { return caughtUpAt_; }
  // A reader whose client has taken nothing since the heartbeat before the
  // last, or that has left what waits untaken since before the last one
  // (the server still writing what it took earlier). A client that reads
  // catches up at every heartbeat, however slow its link, since the server
  // looks whenever it is woken; times of 0 mean no heartbeat yet.
  [[nodiscard]] bool stalled(std::uint64_t lastHeartbeat, std::uint64_t heartbeatBeforeLast) const;

 private:
  [[nodiscard]] bool waiting() const { return retry_ || next_; }
  // Notes when something starts to wait, and wakes the server.
  void offered(bool wasWaiting);

  FeedClock clock_;
  std::function<void()> wake_;
  http::LiveChunk retry_;
  http::LiveChunk next_;  // the newest event, or a heartbeat
  bool ended_ = false;
  std::uint64_t caughtUpAt_ = 0;
  std::uint64_t waitingSince_ = 0;  // while something waits
};

// The events of the device state, fanned out to every reader of the stream.
// Each event carries the whole state and a growing id; a new reader gets the
// latest event first, whatever it saw before. Each event is made once, and
// every reader is handed the same immutable text: a reader that has not
// taken one event when the next comes skips to the newer one (its ids then
// jump, which EventSource accepts). Readers are bounded in number; when all
// places are taken, a new reader takes the place of the stalled reader that
// caught up longest ago, and is refused when none is stalled. Pure: the
// caller decides when to send, and the server takes the text from each
// subscription.
class EventFeed {
 public:
  static constexpr std::size_t kMaxReaders = 32;
  // How long a browser waits before it reconnects.
  static constexpr std::uint64_t kRetryMillis = 2000;
  static constexpr std::uint64_t kHeartbeatMillis = 15000;

  // On the steady clock.
  EventFeed();
  explicit EventFeed(FeedClock clock);

  // A new reader, the latest event queued already (before the first, it gets
  // the first when it is sent). When kMaxReaders are reading, the stalled
  // one caught up longest ago is ended to make room; nullptr when none is.
  [[nodiscard]] std::shared_ptr<EventSubscription> subscribe();
  // Sends data as the next event to every reader.
  void send(std::string_view data);
  // A "heartbeat" event to every reader with nothing waiting, every
  // kHeartbeatMillis while the state is quiet, so that a quiet stream is not
  // taken for a dead one: the page sees it (a comment would reach no script)
  // and tells a stopped service by its absence. The heartbeats are also what
  // a reader's silence is measured by.
  void heartbeat();

  [[nodiscard]] std::size_t readerCount() const;
  // Called when the number of readers rises from none, or falls to none.
  std::function<void()> onReadersChanged;

 private:
  // Drops the readers that are gone or ended.
  void prune();
  // Of the stalled readers, the one caught up longest ago (of equals, the
  // one reading longest); none when every reader reads.
  [[nodiscard]] std::vector<std::weak_ptr<EventSubscription>>::iterator stalledLongest();

  FeedClock clock_;
  std::vector<std::weak_ptr<EventSubscription>> readers_;
  const http::LiveChunk retry_;
  const http::LiveChunk heartbeat_;
  http::LiveChunk latest_;
  std::uint64_t lastId_ = 0;
  std::uint64_t lastHeartbeatAt_ = 0;
  std::uint64_t heartbeatBeforeLastAt_ = 0;
};

}  // namespace varnel::api
