// The device directory watch on Linux: inotify(7).

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/device_watch.hpp"
#include "pkg/platform/link_target_entry.hpp"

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
// The directory's own watch is over: it went, was moved elsewhere (its path
// no longer leads to it), or its file system was unmounted. IN_IGNORED and
// IN_UNMOUNT come unasked (inotify(7)).
constexpr std::uint32_t kDirectoryGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

constexpr int kUnwatched = -1;

struct NodeWatch {
  std::string path;
  int watch = kUnwatched;
};

// The entry whose opens a listed path's watch is to see: the path itself, or
// for a link the entry of the same directory it leads to (a few links deep).
// Nothing else is looked up: inotify_add_watch following a link out of the
// directory would wait on whatever the link leads into, a mount that has
// stopped answering included, and hold the loop that calls it. nullopt for a
// link that leads out, whose holders the facts do not know either.
constexpr int kLinkHops = 8;

std::optional<std::string> entryToWatch(const std::string& path) {
  const std::string_view directory(path.data(),
                                   path.rfind('/') == std::string::npos ? 0 : path.rfind('/'));
  std::string entry = path;
  for (int hop = 0; hop <= kLinkHops; ++hop) {
    std::array<char, 4096> text;
    const ssize_t n = ::readlink(entry.c_str(), text.data(), text.size());
    // Not a link (EINVAL), or gone (the add that follows says so).
    if (n < 0) return entry;
    if (static_cast<std::size_t>(n) == text.size()) return std::nullopt;
    const std::optional<std::string> next =
        linkTargetEntry(directory, std::string_view(text.data(), static_cast<std::size_t>(n)));
    if (!next) return std::nullopt;
    entry = std::string(directory) + "/" + *next;
  }
  return std::nullopt;
}

bool ascendingWithoutDuplicates(const std::vector<std::string>& paths) {
  return std::adjacent_find(paths.begin(), paths.end(),
                            [](const auto& a, const auto& b) { return !(a < b); }) == paths.end();
}

}  // namespace

struct DeviceWatch::State {
  // Closing it drops every watch on it at once.
  UniqueFd inotify;
  // The directory's own watch, as inotify numbers it. Read by drain(); never
  // changes after open().
  int directoryWatch = kUnwatched;
  // The nodes watched for opens, ascending by path.
  std::vector<NodeWatch> nodes;
  // How many of those paths share each watch: inotify gives one node one
  // watch however many paths (a link and its target) reach it, and removing
  // it for one path would blind the others.
  std::unordered_map<int, std::size_t> pathsPerWatch;

  void drop(const NodeWatch& node) {
    const auto shared = pathsPerWatch.find(node.watch);
    if (shared != pathsPerWatch.end()) {
      if (--shared->second > 0) return;
      pathsPerWatch.erase(shared);
    }
    // The node may be gone already, its watch with it: nothing to undo.
    static_cast<void>(::inotify_rm_watch(inotify.get(), node.watch));
  }
};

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
    } else if (note.wd == directoryWatch) {
      if ((note.mask & kDirectoryGone) != 0) {
        news.ended = true;
      } else {
        news.entries = true;
      }
    } else if ((note.mask & kNodeMask) != 0) {
      // A node's IN_IGNORED (it went) is left out: the directory's watch
      // reports the deletion itself.
      news.opens = true;
    }
  }
  return news;
}

DeviceWatch::DeviceWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}
DeviceWatch::DeviceWatch(DeviceWatch&&) noexcept = default;
DeviceWatch& DeviceWatch::operator=(DeviceWatch&&) noexcept = default;
DeviceWatch::~DeviceWatch() = default;

Result<DeviceWatch> DeviceWatch::open(const std::string& dir) {
  auto state = std::make_shared<State>();
  state->inotify.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!state->inotify.valid()) return Error::fromErrno("inotify_init1", errno);
  state->directoryWatch = ::inotify_add_watch(state->inotify.get(), dir.c_str(), kDirectoryMask);
  if (state->directoryWatch < 0) return Error::fromErrno("inotify_add_watch " + dir, errno);
  return DeviceWatch(std::move(state));
}

int DeviceWatch::fd() const { return state_ ? state_->inotify.get() : -1; }

WatchNews DeviceWatch::drain() {
  WatchNews news;
  // Room for many notes at once; a note is at most sizeof(inotify_event) +
  // NAME_MAX + 1 bytes, so one always fits (inotify(7)).
  alignas(inotify_event) std::array<char, 8192> buffer;
  while (true) {
    const ssize_t n = ::read(state_->inotify.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const WatchNews part =
        decodeInotifyNotes(buffer.data(), static_cast<std::size_t>(n), state_->directoryWatch);
    news.entries |= part.entries;
    news.opens |= part.opens;
    news.lost |= part.lost;
    news.ended |= part.ended;
  }
  return news;
}

NodeWatchReport DeviceWatch::watchNodes(const std::vector<std::string>& sortedPaths) {
  std::vector<std::string> sortedCopy;
  if (!ascendingWithoutDuplicates(sortedPaths)) {
    sortedCopy = sortedPaths;
    std::sort(sortedCopy.begin(), sortedCopy.end());
    sortedCopy.erase(std::unique(sortedCopy.begin(), sortedCopy.end()), sortedCopy.end());
  }
  const std::vector<std::string>& paths = sortedCopy.empty() ? sortedPaths : sortedCopy;
  State& state = *state_;

  // The merge of the two ascending lists: what both hold keeps its watch,
  // what only the old one holds is dropped, what only the new one holds is
  // marked for a watch.
  std::vector<NodeWatch> next;
  next.reserve(paths.size());
  auto old = state.nodes.begin();
  const auto oldEnd = state.nodes.end();
  for (const std::string& path : paths) {
    for (; old != oldEnd && old->path < path; ++old) state.drop(*old);
    if (old != oldEnd && old->path == path) {
      next.push_back(std::move(*old));
      ++old;
    } else {
      next.push_back({path, kUnwatched});
    }
  }
  for (; old != oldEnd; ++old) state.drop(*old);

  // Added only once every drop is done, so that the watches freed count
  // towards the limit.
  NodeWatchReport report;
  bool exhausted = false;
  for (NodeWatch& node : next) {
    if (node.watch != kUnwatched) continue;
    if (exhausted) {
      // Past ENOSPC every further watch fails the same way (the user's
      // limit, fs.inotify.max_user_watches, or its user namespace's,
      // /proc/sys/user/max_inotify_watches): no call for each of thousands.
      ++report.unwatched;
      continue;
    }
    // A link leading out has no watch and none is missed: its holders are
    // not known by any means.
    const std::optional<std::string> entry = entryToWatch(node.path);
    if (!entry) continue;
    // IN_DONT_FOLLOW: the entry itself, never a link's target, is watched
    // (entryToWatch followed the links worth following); inotify_add_watch
    // never opens the node.
    const int watch =
        ::inotify_add_watch(state.inotify.get(), entry->c_str(), kNodeMask | IN_DONT_FOLLOW);
    if (watch >= 0) {
      node.watch = watch;
      ++state.pathsPerWatch[watch];
      continue;
    }
    const int failure = errno;
    // Gone since it was listed (or a link to nothing): there is nothing
    // unwatched to report, and the rescan its deletion brings lists it no more.
    if (failure == ENOENT) continue;
    ++report.unwatched;
    if (!report.firstFailure) {
      report.firstFailure = Error::fromErrno("inotify_add_watch " + node.path, failure);
    }
    exhausted = failure == ENOSPC;
  }
  // The ones without a watch count as new again next time, and are retried.
  next.erase(std::remove_if(next.begin(), next.end(),
                            [](const NodeWatch& node) { return node.watch == kUnwatched; }),
             next.end());
  state.nodes = std::move(next);
  return report;
}

bool DeviceWatch::seesOpens() { return true; }

}  // namespace varnel::platform
