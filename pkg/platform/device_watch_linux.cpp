// The device directory watch on Linux: inotify(7).

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

#include "pkg/platform/device_watch.hpp"

namespace varnel::platform {

namespace {

// Entries coming and going, renames both ways, and status changes (a node's
// permissions set by udev after it appeared). IN_ONLYDIR refuses anything
// but a directory.
constexpr std::uint32_t kDirectoryMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A node's own watch: a program opening or closing it. IN_ATTRIB is left to
// the directory's watch, which reports its entries' status changes as well.
constexpr std::uint32_t kNodeMask = IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE;

}  // namespace

WatchNews decodeInotifyNotes(const char* data, std::size_t size, int directoryWatch) {
  WatchNews news;
  std::size_t at = 0;
  while (size - at >= sizeof(inotify_event)) {
    inotify_event note;
    std::memcpy(&note, data + at, sizeof note);
    const std::size_t length = sizeof note + note.len;
    if (length > size - at) break;
    at += length;
    if ((note.mask & IN_Q_OVERFLOW) != 0) {
      news.lost = true;
    } else if ((note.mask & IN_IGNORED) != 0) {
      // A watch ended (its node went, or it was removed): the deletion itself
      // is reported by the directory's watch.
      if (note.wd == directoryWatch) news.lost = true;
    } else if (note.wd == directoryWatch) {
      news.entries = true;
    } else if ((note.mask & kNodeMask) != 0) {
      news.opens = true;
    }
  }
  return news;
}

Result<DeviceWatch> DeviceWatch::open(const std::string& dir) {
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd.valid()) return Error::fromErrno("inotify_init1", errno);
  const int watch = ::inotify_add_watch(fd.get(), dir.c_str(), kDirectoryMask);
  if (watch < 0) return Error::fromErrno("inotify_add_watch " + dir, errno);
  return DeviceWatch(std::move(fd), watch);
}

WatchNews DeviceWatch::drain() {
  WatchNews news;
  // Room for many notes at once; a note is at most sizeof(inotify_event) +
  // NAME_MAX + 1 bytes, so one always fits (inotify(7)).
  alignas(inotify_event) std::array<char, 8192> buffer;
  while (true) {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const WatchNews part =
        decodeInotifyNotes(buffer.data(), static_cast<std::size_t>(n), directory_);
    news.entries |= part.entries;
    news.opens |= part.opens;
    news.lost |= part.lost;
  }
  return news;
}

void DeviceWatch::watchNodes(const std::vector<std::string>& paths) {
  std::vector<std::pair<std::string, int>> kept;
  kept.reserve(paths.size());
  for (auto& [path, watch] : nodeWatches_) {
    if (std::find(paths.begin(), paths.end(), path) != paths.end()) {
      kept.emplace_back(std::move(path), watch);
    } else {
      // The node may be gone already, its watch with it: nothing to undo.
      static_cast<void>(::inotify_rm_watch(fd_.get(), watch));
    }
  }
  for (const auto& path : paths) {
    const bool watched = std::any_of(kept.begin(), kept.end(),
                                     [&](const auto& entry) { return entry.first == path; });
    if (watched) continue;
    // inotify_add_watch follows a link to its node, whose opens are the ones
    // that matter; it never opens the node itself.
    const int watch = ::inotify_add_watch(fd_.get(), path.c_str(), kNodeMask);
    if (watch >= 0) kept.emplace_back(path, watch);
  }
  nodeWatches_ = std::move(kept);
}

bool DeviceWatch::seesOpens() { return true; }

}  // namespace varnel::platform
