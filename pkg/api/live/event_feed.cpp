/*
 * Turns each state text into one shared, immutable chunk and offers it to the subscriptions, which
 * the feed holds only weakly, so a reader lives as long as someone else keeps it. An offer fills a
 * slot in the subscription and calls its wake; takeReady then empties the slots. The feed also
 * keeps the times of its last two heartbeats, by which subscribe finds a stalled reader to end
 * when all places are taken.
 */
#include "pkg/api/live/event_feed.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "pkg/base/clock.hpp"
#include "pkg/http/server_sent_events.hpp"

namespace varnel::api {

namespace {

std::uint64_t steadyMillis() { return static_cast<std::uint64_t>(steadyMillisNow()); }

http::LiveChunk chunkOf(std::string text) {
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

EventSubscription::EventSubscription(FeedClock clock)
    : clock_(std::move(clock)), caughtUpAt_(clock_()) {}

// The exchanges leave both slots null, so waiting() turns false and the next offer starts a new
// waiting time. False tells the caller that the stream has ended.
bool EventSubscription::takeReady(std::vector<http::LiveChunk>& out) {
  if (retry_) out.push_back(std::exchange(retry_, nullptr));
  if (next_) out.push_back(std::exchange(next_, nullptr));
  return !ended_;
}

void EventSubscription::offerRetry(http::LiveChunk retry) {
  if (ended_) return;
  const bool wasWaiting = waiting();
  retry_ = std::move(retry);
  offered(wasWaiting);
}

void EventSubscription::offerEvent(http::LiveChunk event) {
  if (ended_) return;
  const bool wasWaiting = waiting();
  next_ = std::move(event);
  offered(wasWaiting);
}

void EventSubscription::offerHeartbeat(const http::LiveChunk& heartbeat) {
  if (ended_ || waiting()) return;
  next_ = heartbeat;
  offered(false);
}

void EventSubscription::offered(bool wasWaiting) {
  // A newer event in the place of a waiting one has waited as long as the
  // reader has: the server took nothing meanwhile.
  if (!wasWaiting) waitingSince_ = clock_();
  if (wake_) wake_();
}

void EventSubscription::end() {
  if (ended_) return;
  ended_ = true;
  retry_.reset();
  next_.reset();
  if (wake_) wake_();
}

bool EventSubscription::stalled(std::uint64_t lastHeartbeat,
                                std::uint64_t heartbeatBeforeLast) const {
  // With heartbeats at 15000 and 30000, a reader caught up at 14000 is stalled, and so is one
  // caught up at 16000 whose event has waited since 29000. While both times are 0 neither unsigned
  // comparison can hold.
  return caughtUpAt_ < heartbeatBeforeLast || (waiting() && waitingSince_ < lastHeartbeat);
}

EventFeed::EventFeed() : EventFeed(steadyMillis) {}

EventFeed::EventFeed(FeedClock clock)
    : clock_(std::move(clock)),
      retry_(chunkOf(http::sseRetry(kRetryMillis))),
      heartbeat_(chunkOf(http::sseTypedEvent(
          "heartbeat", "{\"period_ms\":" + std::to_string(kHeartbeatMillis) + "}"))) {}

std::shared_ptr<EventSubscription> EventFeed::subscribe() {
  prune();
  if (readers_.size() >= kMaxReaders) {
    const auto stalled = stalledLongest();
    if (stalled == readers_.end()) return nullptr;
    // Its place is taken at once: its connection closes on the loop's next
    // turn.
    if (const auto reader = stalled->lock()) reader->end();
    readers_.erase(stalled);
  }
  auto reader = std::make_shared<EventSubscription>(clock_);
  reader->offerRetry(retry_);
  if (latest_) reader->offerEvent(latest_);
  readers_.push_back(reader);
  // Called after the push, so that a callback asking readerCount() finds the new reader.
  if (readers_.size() == 1 && onReadersChanged) onReadersChanged();
  return reader;
}

void EventFeed::send(std::string_view data) {
  // Kept even when nobody reads: subscribe hands it to the next reader.
  latest_ = chunkOf(http::sseEvent(++lastId_, data));
  prune();
  for (const auto& weak : readers_) {
    if (auto reader = weak.lock()) reader->offerEvent(latest_);
  }
}

void EventFeed::heartbeat() {
  heartbeatBeforeLastAt_ = lastHeartbeatAt_;
  // Read before the offers, so that a heartbeat queued below does not count as waiting since
  // before this one.
  lastHeartbeatAt_ = clock_();
  prune();
  for (const auto& weak : readers_) {
    if (auto reader = weak.lock()) reader->offerHeartbeat(heartbeat_);
  }
}

std::size_t EventFeed::readerCount() const {
  return static_cast<std::size_t>(
      std::count_if(readers_.begin(), readers_.end(), [](const auto& weak) {
        const auto reader = weak.lock();
        return reader && !reader->ended();
      }));
}

void EventFeed::prune() {
  const bool hadReaders = !readers_.empty();
  std::erase_if(readers_, [](const auto& weak) {
    const auto reader = weak.lock();
    return !reader || reader->ended();
  });
  // Only the prune that removes the last reader reports it; later ones find the list empty
  // already.
  if (hadReaders && readers_.empty() && onReadersChanged) onReadersChanged();
}

std::vector<std::weak_ptr<EventSubscription>>::iterator EventFeed::stalledLongest() {
  auto found = readers_.end();
  std::uint64_t oldest = 0;
  for (auto it = readers_.begin(); it != readers_.end(); ++it) {
    const auto reader = it->lock();
    if (!reader || !reader->stalled(lastHeartbeatAt_, heartbeatBeforeLastAt_)) continue;
    // The strict comparison keeps the earlier subscriber among equals.
    if (found == readers_.end() || reader->caughtUpAt() < oldest) {
      found = it;
      oldest = reader->caughtUpAt();
    }
  }
  return found;
}

}  // namespace varnel::api
