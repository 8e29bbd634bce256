#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "pkg/base/result.hpp"
#include "pkg/base/unique_fd.hpp"

namespace varnel::platform {

// What one drain of a watch saw, coarse on purpose: the caller rescans the
// directory rather than trusting the notes one by one, so a note lost to an
// overflowing queue costs nothing but the rescan it asks for anyway.
struct WatchNews {
  bool entries = false;  // an entry appeared, went, was renamed or changed its status
  bool opens = false;    // a watched node was opened or closed (Linux only)
  bool lost = false;     // the kernel dropped notes: rescan everything
  [[nodiscard]] bool any() const { return entries || opens || lost; }
};

// A watch on one directory (the one the serial enumeration reads) through a
// descriptor that turns readable when something happened in it. The caller
// awaits readability on its own event loop, then calls drain(); the watch
// never blocks and keeps no timer.
//
// Linux: inotify on the directory for creations, deletions, renames and
// status changes, deliberately not for opens (every open of /dev/null would
// wake us), and one more inotify watch per listed node for opens and closes,
// set with watchNodes(), so that a program taking or releasing a port is seen
// at once.
// macOS: kqueue with EVFILT_VNODE on an O_EVTONLY descriptor of the directory
// (NOTE_WRITE fires when an entry is added, removed or renamed; see kqueue(2)
// and open(2)). macOS has no note for opens, so seesOpens() is false and
// watchNodes() does nothing: whoever wants holders refreshed polls them.
//
// Moved, not copied; the descriptors close with the watch.
class DeviceWatch {
 public:
  // A watch on dir; the error names the step ("inotify_add_watch /dev: no
  // space left on device") when the system refuses one (limits, descriptors).
  [[nodiscard]] static Result<DeviceWatch> open(const std::string& dir);

  // The descriptor to await for reading. Owned by the watch.
  [[nodiscard]] int fd() const { return fd_.get(); }

  // Reads every pending note without blocking and sums them up; nothing
  // pending gives an empty WatchNews.
  [[nodiscard]] WatchNews drain();

  // Watches exactly these node paths for opens and closes from now on (the
  // ones no longer listed are dropped). A node that cannot be watched is
  // skipped: its holders are then seen at the next rescan only.
  void watchNodes(const std::vector<std::string>& paths);

  // Whether opens and closes of nodes are noticed at all on this system.
  [[nodiscard]] static bool seesOpens();

 private:
#if defined(__APPLE__)
  // The O_EVTONLY descriptor of the directory, which the kqueue watches.
  using DirectoryWatch = UniqueFd;
#else
  // The directory's own watch, as inotify numbers it.
  using DirectoryWatch = int;
#endif

  DeviceWatch(UniqueFd fd, DirectoryWatch directory)
      : fd_(std::move(fd)), directory_(std::move(directory)) {}

  // Closing the inotify descriptor drops every watch on it at once.
  UniqueFd fd_;
  DirectoryWatch directory_{-1};
  // Linux: the node watches by path, as inotify numbers them.
  std::vector<std::pair<std::string, int>> nodeWatches_;
};

#if defined(__linux__)
// The notes of an inotify read, summed up: the pure half of drain() on
// Linux, kept apart so that it can be fed any bytes. directoryWatch is the
// descriptor of the directory's own watch; notes of other watches are node
// opens and closes. A truncated record at the end is ignored.
[[nodiscard]] WatchNews decodeInotifyNotes(const char* data, std::size_t size, int directoryWatch);
#endif

}  // namespace varnel::platform
