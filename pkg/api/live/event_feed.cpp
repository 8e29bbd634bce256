#include "pkg/api/live/event_feed.hpp"

#include <algorithm>

#include "pkg/http/server_sent_events.hpp"

namespace varnel::api {

bool EventSubscription::takeReady(std::string& out) {
  out.append(pending_);
  pending_.clear();
  // What a burst made grow is not kept while the reader is quiet.
  if (pending_.capacity() > 4096) pending_.shrink_to_fit();
  return !ended_;
}

void EventSubscription::push(std::string_view text, std::size_t limit) {
  if (ended_) return;
  // One event is always taken whole, however large the state: the reader
  // falls behind only when it leaves more than that unread.
  if (!pending_.empty() && pending_.size() + text.size() > limit) {
    ended_ = true;
    pending_.clear();
    pending_.shrink_to_fit();
  } else {
    pending_.append(text);
  }
  if (wake_) wake_();
}

std::shared_ptr<EventSubscription> EventFeed::subscribe() {
  prune();
  if (readers_.size() >= kMaxReaders) return nullptr;
  auto reader = std::make_shared<EventSubscription>();
  reader->push(http::sseRetry(kRetryMillis) + latest_, kMaxUnsentBytes);
  readers_.push_back(reader);
  if (readers_.size() == 1 && onReadersChanged) onReadersChanged();
  return reader;
}

void EventFeed::send(std::string_view data) {
  latest_ = http::sseEvent(++lastId_, data);
  prune();
  for (const auto& weak : readers_) {
    if (auto reader = weak.lock()) reader->push(latest_, kMaxUnsentBytes);
  }
}

void EventFeed::heartbeat() {
  static const std::string kComment =
      http::sseTypedEvent("heartbeat", "{\"period_ms\":" + std::to_string(kHeartbeatMillis) + "}");
  prune();
  for (const auto& weak : readers_) {
    if (auto reader = weak.lock()) reader->push(kComment, kMaxUnsentBytes);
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
  if (hadReaders && readers_.empty() && onReadersChanged) onReadersChanged();
}

}  // namespace varnel::api
