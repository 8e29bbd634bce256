#pragma once

#include <cstddef>

namespace varnel::server {

// What a connection carries to take its place among the reading waits.
struct ReadingWaitLinks {
  ReadingWaitLinks* older = nullptr;
  ReadingWaitLinks* newer = nullptr;
  bool waiting = false;
};

// The connections that wait for their next request with a read already
// posted into their own buffer, oldest first, at most a fixed number of them.
// Such a wait costs no system call: the socket stays armed in the reactor
// from its last read, where a bare readiness wait re-arms it each time. The
// bound keeps what they hold small, however many clients keep a connection;
// the one that has waited longest gives way to a connection just served, as
// it is the least likely to be busy. Pure bookkeeping: taking the evicted
// connection off its read is the caller's.
class ReadingWaits {
 public:
  explicit ReadingWaits(std::size_t capacity) : capacity_(capacity) {}
  ReadingWaits(const ReadingWaits&) = delete;
  ReadingWaits& operator=(const ReadingWaits&) = delete;

  // Adds links, not waiting, as the newest. When that goes past the
  // capacity, the oldest leaves and is returned.
  [[nodiscard]] ReadingWaitLinks* push(ReadingWaitLinks& links) {
    links.older = newest_;
    links.newer = nullptr;
    links.waiting = true;
    if (newest_ != nullptr) newest_->newer = &links;
    newest_ = &links;
    if (oldest_ == nullptr) oldest_ = &links;
    if (++size_ <= capacity_) return nullptr;
    ReadingWaitLinks* evicted = oldest_;
    remove(*evicted);
    return evicted;
  }

  // Takes links out if they wait.
  void remove(ReadingWaitLinks& links) {
    if (!links.waiting) return;
    (links.older != nullptr ? links.older->newer : oldest_) = links.newer;
    (links.newer != nullptr ? links.newer->older : newest_) = links.older;
    links = ReadingWaitLinks{};
    --size_;
  }

  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  std::size_t capacity_;
  std::size_t size_ = 0;
  ReadingWaitLinks* oldest_ = nullptr;
  ReadingWaitLinks* newest_ = nullptr;
};

}  // namespace varnel::server
