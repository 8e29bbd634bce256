// The device directory watch on macOS: kqueue(2) with EVFILT_VNODE on an
// O_EVTONLY descriptor of the directory, which watches without keeping the
// volume busy (open(2)).
//
// The caller does not await the kqueue itself: xnu answers FIONBIO, and the
// F_SETFL that asks for O_NONBLOCK through it, with ENOTTY on a kqueue
// descriptor (its file operations have no ioctl: fo_no_ioctl in xnu's
// bsd/kern/kern_event.c), and Asio before 1.86 makes every descriptor it
// awaits non-blocking first, so its wait would end at once with that error. A thread
// of the watch blocks in kevent(2) instead, sums the notes up and wakes the
// caller through a pipe, an ordinary descriptor that every loop can await.

#include <fcntl.h>
#include <sys/event.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "pkg/base/unique_fd.hpp"
#include "pkg/platform/device_watch.hpp"

namespace varnel::platform {

namespace {

// NOTE_WRITE: an entry was added, removed or renamed; NOTE_ATTRIB: the
// directory's own status changed; NOTE_DELETE, NOTE_RENAME, NOTE_REVOKE: the
// directory itself went away, was moved or was unmounted, so the watch is over.
constexpr unsigned kDirectoryNotes =
    NOTE_WRITE | NOTE_EXTEND | NOTE_ATTRIB | NOTE_LINK | NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;
constexpr unsigned kDirectoryGone = NOTE_DELETE | NOTE_RENAME | NOTE_REVOKE;

// The EVFILT_USER event that tells the thread to return; its identifier only
// has to differ from other EVFILT_USER events on the same kqueue (there are
// none).
constexpr uintptr_t kStopEvent = 1;

Error closeOnExec(int fd, const char* what) {
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) return Error::fromErrno(what, errno);
  return {};
}

Error nonBlocking(int fd, const char* what) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    return Error::fromErrno(what, errno);
  }
  return {};
}

}  // namespace

struct DeviceWatch::State {
  // The O_EVTONLY descriptor of the directory, which the kqueue watches.
  UniqueFd directory;
  UniqueFd queue;
  // The thread writes a byte for each batch of notes; the caller awaits the
  // read end. Both non-blocking: the caller never waits in drain(), and a
  // full pipe already holds a wake-up.
  UniqueFd wakeRead;
  UniqueFd wakeWrite;

  std::mutex mutex;
  WatchNews gathered;  // guarded by mutex

  std::thread waiter;

  void wake() const {
    const char byte = 1;
    while (::write(wakeWrite.get(), &byte, 1) < 0 && errno == EINTR) {
    }
  }

  void gather(const WatchNews& news) {
    {
      const std::lock_guard<std::mutex> lock(mutex);
      gathered.entries |= news.entries;
      gathered.ended |= news.ended;
    }
    // After the news is in, so that a drain() woken by this byte finds it.
    wake();
  }

  // The thread's body: until the stop event, every batch of notes becomes
  // news and a wake-up.
  void waitForNotes() {
    std::array<struct kevent, 16> notes;
    while (true) {
      const int n =
          ::kevent(queue.get(), nullptr, 0, notes.data(), static_cast<int>(notes.size()), nullptr);
      if (n < 0 && errno == EINTR) continue;
      WatchNews news;
      if (n < 0) {
        // Nothing more will be seen: the caller has to open a new watch.
        news.ended = true;
        gather(news);
        return;
      }
      bool stopping = false;
      for (int i = 0; i < n; ++i) {
        const struct kevent& note = notes[static_cast<std::size_t>(i)];
        if (note.filter == EVFILT_USER) {
          stopping = true;
        } else if ((note.flags & EV_ERROR) != 0 || (note.fflags & kDirectoryGone) != 0) {
          news.ended = true;
        } else {
          news.entries = true;
        }
      }
      if (stopping) return;
      if (news.any()) gather(news);
    }
  }

  // Stops the thread and waits for it. Should the kqueue refuse the trigger,
  // the thread is left to itself rather than waited for forever: it holds
  // the state too, so nothing it touches goes away.
  void end() {
    struct kevent trigger;
    EV_SET(&trigger, kStopEvent, EVFILT_USER, 0, NOTE_TRIGGER, 0, nullptr);
    if (::kevent(queue.get(), &trigger, 1, nullptr, 0, nullptr) == 0) {
      waiter.join();
    } else {
      waiter.detach();
    }
  }
};

DeviceWatch::DeviceWatch(std::shared_ptr<State> state) : state_(std::move(state)) {}

DeviceWatch::DeviceWatch(DeviceWatch&&) noexcept = default;

DeviceWatch& DeviceWatch::operator=(DeviceWatch&& other) noexcept {
  if (this != &other) {
    if (state_) state_->end();
    state_ = std::move(other.state_);
  }
  return *this;
}

DeviceWatch::~DeviceWatch() {
  if (state_) state_->end();
}

Result<DeviceWatch> DeviceWatch::open(const std::string& dir) {
  auto state = std::make_shared<State>();
  state->directory.reset(::open(dir.c_str(), O_EVTONLY | O_DIRECTORY | O_CLOEXEC));
  if (!state->directory.valid()) return Error::fromErrno("open " + dir, errno);
  state->queue.reset(::kqueue());
  if (!state->queue.valid()) return Error::fromErrno("kqueue", errno);
  // A kqueue descriptor is not inherited by a child (kqueue(2)); the flag
  // keeps exec from seeing it all the same.
  if (Error failed = closeOnExec(state->queue.get(), "fcntl kqueue")) return failed;

  std::array<struct kevent, 2> changes;
  // EV_CLEAR: a note is reported once, then the state resets, so that one
  // change wakes the thread once.
  EV_SET(&changes[0], static_cast<uintptr_t>(state->directory.get()), EVFILT_VNODE,
         EV_ADD | EV_ENABLE | EV_CLEAR, kDirectoryNotes, 0, nullptr);
  // The thread's stop, fired with NOTE_TRIGGER (kqueue(2), EVFILT_USER).
  EV_SET(&changes[1], kStopEvent, EVFILT_USER, EV_ADD | EV_ENABLE | EV_CLEAR, 0, 0, nullptr);
  if (::kevent(state->queue.get(), changes.data(), static_cast<int>(changes.size()), nullptr, 0,
               nullptr) < 0) {
    return Error::fromErrno("kevent " + dir, errno);
  }

  std::array<int, 2> ends{};
  if (::pipe(ends.data()) < 0) return Error::fromErrno("pipe", errno);
  state->wakeRead.reset(ends[0]);
  state->wakeWrite.reset(ends[1]);
  // pipe(2) knows no flags of its own on macOS: set them before any exec
  // can come.
  for (const int end : ends) {
    if (Error failed = closeOnExec(end, "fcntl pipe")) return failed;
    if (Error failed = nonBlocking(end, "fcntl pipe")) return failed;
  }

  try {
    state->waiter = std::thread([state] { state->waitForNotes(); });
  } catch (const std::system_error& failure) {
    // The one way std::thread reports that no thread could be started.
    return Error::fromCode("start the watch thread", failure.code());
  }
  return DeviceWatch(std::move(state));
}

int DeviceWatch::fd() const { return state_ ? state_->wakeRead.get() : -1; }

WatchNews DeviceWatch::drain() {
  // The pipe first, the news after: a note gathered in between is taken now
  // and its byte makes one empty wake-up later, never the other way round
  // (a wake-up read away while its news stays behind).
  std::array<char, 64> bytes;
  while (true) {
    const ssize_t n = ::read(state_->wakeRead.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return std::exchange(state_->gathered, WatchNews{});
}

// No note for opens exists; holders are polled by whoever wants them.
NodeWatchReport DeviceWatch::watchNodes(const std::vector<std::string>&) { return {}; }

bool DeviceWatch::seesOpens() { return false; }

}  // namespace varnel::platform
