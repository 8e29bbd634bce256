#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "pkg/platform/device_watch.hpp"

namespace varnel::ctl {

// News of the device directory for a command that waits on it: the
// platform's watch, or, where the system refuses one (inotify limits, no
// descriptor left), a rescan every kFallbackPoll as a fallback.
class DirectoryNews {
 public:
  static constexpr std::chrono::milliseconds kFallbackPoll{20};

  explicit DirectoryNews(const std::string& dir);

  // Blocks until something may have changed, or until `until`; the news is
  // empty when the time ran out. The fallback reports a change every poll.
  [[nodiscard]] platform::WatchNews wait(std::chrono::steady_clock::time_point until);

  // Watches these nodes for opens and closes where the system tells of them.
  void watchNodes(const std::vector<std::string>& paths);

  // Whether opens and closes of nodes are reported; otherwise holders have
  // to be looked for now and then.
  [[nodiscard]] bool seesOpens() const;

 private:
  std::optional<platform::DeviceWatch> watch_;
};

}  // namespace varnel::ctl
