#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#include "pkg/base/event_loop.hpp"

namespace varnel::support {

// An event loop driven by the test: time moves when it says, off-loop jobs
// run when it says, and a descriptor turns readable (or its wait fails) when
// it says.
class FakeEventLoop : public EventLoop {
 public:
  std::int64_t now = 5000;

  [[nodiscard]] std::int64_t steadyMillis() const override { return now; }
  void callAfter(std::int64_t delayMillis, std::function<void()> fire) override {
    timers.push_back({now + delayMillis, std::move(fire)});
  }
  void runOffLoop(Job job) override { jobs.push_back(std::move(job)); }
  void awaitReadable(int fd, std::function<void(Error)> ready) override {
    waits.emplace(fd, std::move(ready));
  }
  void forget(int fd) override { waits.erase(fd); }

  // Runs the oldest off-loop job, then what it returns.
  void runJob() {
    ASSERT_FALSE(jobs.empty());
    Job job = std::move(jobs.front());
    jobs.pop_front();
    if (Continuation then = job()) then();
  }
  // Moves time on by millis, firing what falls due in the order of their
  // times, each with the clock at its own time.
  void advance(std::int64_t millis) {
    const std::int64_t until = now + millis;
    while (true) {
      auto next = timers.end();
      for (auto it = timers.begin(); it != timers.end(); ++it) {
        if (it->at <= until && (next == timers.end() || it->at < next->at)) next = it;
      }
      if (next == timers.end()) break;
      now = std::max(now, next->at);
      auto fire = std::move(next->fire);
      timers.erase(next);
      fire();
    }
    now = until;
  }
  // Ends the wait on fd, as readable (an empty Error) or failed.
  bool endWait(int fd, Error outcome = {}) {
    const auto it = waits.find(fd);
    if (it == waits.end()) return false;
    auto ready = std::move(it->second);
    waits.erase(it);
    ready(std::move(outcome));
    return true;
  }
  [[nodiscard]] bool waiting(int fd) const { return waits.contains(fd); }

  struct Timer {
    std::int64_t at;
    std::function<void()> fire;
  };
  std::vector<Timer> timers;
  std::deque<Job> jobs;
  std::multimap<int, std::function<void(Error)>> waits;
};

}  // namespace varnel::support
