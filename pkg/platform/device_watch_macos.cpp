// The device directory watch on macOS: kqueue(2) with EVFILT_VNODE on an
// O_EVTONLY descriptor of the directory, which watches without keeping the
// volume busy (open(2)).

#include <fcntl.h>
#include <sys/event.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "pkg/platform/device_watch.hpp"

namespace varnel::platform {

namespace {

// NOTE_WRITE: an entry was added, removed or renamed; NOTE_ATTRIB: the
// directory's own status changed; NOTE_DELETE, NOTE_RENAME, NOTE_REVOKE: the
// directory itself went away or was unmounted, so the watch is lost.
constexpr unsigned kDirectoryNotes =
    NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_LINK | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;

}  // namespace

Result<DeviceWatch> DeviceWatch::open(const std::string& dir) {
  UniqueFd directory(::open(dir.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.valid()) return Error::fromErrno("open " + dir, errno);
  UniqueFd queue(::kqueue());
  if (!queue.valid()) return Error::fromErrno("kqueue", errno);
  // A kqueue descriptor is not inherited by a child (kqueue(2)); the flags
  // keep exec from seeing it all the same.
  static_cast<void>(::fcntl(queue.get(), F_SETFD, FD_CLOEXEC));
  struct kevent change;
  // EV_CLEAR: a note is reported once, then the state resets, so that a
  // drained queue stops being readable.
  EV_SET(&change, static_cast<uintptr_t>(directory.get()), EVFILT_VNODE,
         EV_ADD | EV_ENABLE | EV_CLEAR, kDirectoryNotes, 0, nullptr);
  if (::kevent(queue.get(), &change, 1, nullptr, 0, nullptr) < 0) {
    return Error::fromErrno("kevent " + dir, errno);
  }
  return DeviceWatch(std::move(queue), std::move(directory));
}

WatchNews DeviceWatch::drain() {
  WatchNews news;
  std::array<struct kevent, 16> notes;
  const struct timespec noWait {};
  while (true) {
    const int n =
        ::kevent(fd_.get(), nullptr, 0, notes.data(), static_cast<int>(notes.size()), &noWait);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (int i = 0; i < n; ++i) {
      if ((notes[i].flags & EV_ERROR) != 0 ||
          (notes[i].fflags & (NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE)) != 0) {
        news.lost = true;
      } else {
        news.entries = true;
      }
    }
    if (n < static_cast<int>(notes.size())) break;
  }
  return news;
}

// No note for opens exists; holders are polled by whoever wants them.
void DeviceWatch::watchNodes(const std::vector<std::string>&) {}

bool DeviceWatch::seesOpens() { return false; }

}  // namespace varnel::platform
