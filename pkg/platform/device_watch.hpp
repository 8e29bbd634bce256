#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "pkg/base/error.hpp"
#include "pkg/base/result.hpp"

namespace varnel::platform {

// What one drain of a watch saw, coarse on purpose: the caller rescans the
// directory rather than trusting the notes one by one, so a note lost to an
// overflowing queue costs nothing but the rescan it asks for anyway.
struct WatchNews {
  bool entries = false;  // an entry appeared, went, was renamed or changed its status
  bool opens = false;    // a watched node was opened or closed (Linux only)
  bool lost = false;     // the kernel dropped notes (queue overflow): rescan everything; the watch
                         // still works
  bool ended = false;    // the directory's own watch is gone (directory removed, moved, unmounted,
                         // or the macOS waiting thread failed): the watch sees nothing more,
                         // reopen it
  [[nodiscard]] bool any() const { return entries || opens || lost || ended; }
};

// What a watchNodes() left unwatched.
struct NodeWatchReport {
  std::size_t unwatched = 0;  // listed nodes that have no watch now
  Error firstFailure;         // why the first of them could not be watched (empty when none)
};

// A watch on one directory (the one the serial enumeration reads) through a
// descriptor that turns readable when something happened in it. The caller
// awaits readability on its own event loop, then calls drain(); the watch
// never blocks the caller and keeps no timer.
//
// Linux: inotify on the directory for creations, deletions, renames and
// status changes, deliberately not for opens (every open of /dev/null would
// wake us), and one more inotify watch per listed node for opens and closes,
// set with watchNodes(), so that a program taking or releasing a port is seen
// at once.
// macOS: kqueue with EVFILT_VNODE on an O_EVTONLY descriptor of the directory
// (NOTE_WRITE fires when an entry is added, removed or renamed; see kqueue(2)
// and open(2)). xnu refuses FIONBIO and F_SETFL on a kqueue descriptor
// (ENOTTY), which event loops that make every awaited descriptor
// non-blocking first (Asio before 1.86) take for a failed wait; so a thread
// of the watch's own blocks in kevent(2) and wakes the caller through a pipe,
// whose read end is fd(). macOS has no note for opens, so seesOpens() is
// false and watchNodes() does nothing: whoever wants holders refreshed polls
// them.
//
// Moved, not copied; the descriptors close (and the macOS thread stops) with
// the watch.
class DeviceWatch {
 public:
  // A watch on dir; the error names the step ("inotify_add_watch /dev: no
  // space left on device") when the system refuses one (limits, descriptors,
  // threads).
  [[nodiscard]] static Result<DeviceWatch> open(const std::string& dir);

  DeviceWatch(DeviceWatch&&) noexcept;
  DeviceWatch& operator=(DeviceWatch&&) noexcept;
  ~DeviceWatch();

  // The descriptor to await for reading, owned by the watch: an ordinary
  // inotify or pipe descriptor that any event loop may await and switch to
  // non-blocking. -1 once moved from.
  [[nodiscard]] int fd() const;

  // Takes every pending note without blocking and sums them up; nothing
  // pending gives an empty WatchNews.
  [[nodiscard]] WatchNews drain();

  // Watches exactly these node paths for opens and closes from now on (the
  // ones no longer listed are dropped). The paths come sorted ascending in
  // byte order, without duplicates, as the serial enumeration lists them:
  // the call is then a merge with the nodes watched so far, with a system
  // call only for the nodes added or dropped (and those that could not be
  // watched last time, retried in case a limit was raised or watches freed).
  // Paths in any other order are sorted first, at n log n.
  //
  // A node that cannot be watched is counted in the report; its holders are
  // then seen at the next rescan only. A node gone since it was listed is
  // not counted: it has no holders to miss. On macOS nothing is watched and
  // nothing fails: seesOpens() tells that opens go unseen.
  //
  // May run on another thread than drain(), one call at a time: drain()
  // touches nothing this changes.
  [[nodiscard]] NodeWatchReport watchNodes(const std::vector<std::string>& sortedPaths);

  // Whether opens and closes of nodes are noticed at all on this system.
  [[nodiscard]] static bool seesOpens();

 private:
  // Each system's descriptors and bookkeeping, kept on the heap: the macOS
  // thread holds on to them while the watch itself moves.
  struct State;

  explicit DeviceWatch(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

#if defined(__linux__)
// The notes of an inotify read, summed up: the pure half of drain() on
// Linux, kept apart so that it can be fed any bytes. directoryWatch is the
// descriptor of the directory's own watch; notes of other watches are node
// opens and closes. A truncated record at the end is ignored.
[[nodiscard]] WatchNews decodeInotifyNotes(const char* data, std::size_t size, int directoryWatch);
#endif

}  // namespace varnel::platform
