#include "ctl/directory_news.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace varnel::ctl {

using Clock = std::chrono::steady_clock;

DirectoryNews::DirectoryNews(const std::string& dir) {
  Result<platform::DeviceWatch> watch = platform::DeviceWatch::open(dir);
  if (watch.ok()) watch_.emplace(std::move(watch).value());
}

platform::WatchNews DirectoryNews::wait(Clock::time_point until) {
  if (!watch_) {
    // Fallback: no watch could be set, so look again after a short while.
    std::this_thread::sleep_until(std::min(until, Clock::now() + kFallbackPoll));
    platform::WatchNews news;
    news.entries = true;
    return news;
  }
  for (;;) {
    // Rounded up, so that 0.4 ms left polls for 1 ms rather than ending the wait early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return watch_->drain();
    pollfd p{watch_->fd(), POLLIN, 0};
    // The cap of 60 s keeps the value within int. When it runs out, or a signal interrupts, the
    // loop works out the time left again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60'000)));
    if (ready > 0) return watch_->drain();
    if (ready < 0 && errno != EINTR) {
      platform::WatchNews news;
      news.lost = true;
      return news;
    }
  }
}

void DirectoryNews::watchNodes(const std::vector<std::string>& paths) {
  // A node past the system's watch limit is seen at the next rescan only,
  // which watch makes on every directory note. The watch sorts what comes
  // unsorted itself.
  if (watch_) static_cast<void>(watch_->watchNodes(paths));
}

bool DirectoryNews::seesOpens() const { return watch_ && platform::DeviceWatch::seesOpens(); }

}  // namespace varnel::ctl
