#include "pkg/platform/bounded_command.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <ctime>
#include <optional>

#include "pkg/base/clock.hpp"
#include "pkg/base/unique_fd.hpp"

extern char** environ;

namespace varnel::platform {
namespace {

// Both ends close on exec, so that no other child started meanwhile holds
// the writing end (and keeps the end of file away). macOS has no pipe2;
// its spawn closes every descriptor but 0 to 2 anyway (CLOEXEC_DEFAULT).
Error makePipe(UniqueFd& readEnd, UniqueFd& writeEnd) {
  int fds[2];
#ifdef __APPLE__
  if (::pipe(fds) != 0) return Error::fromErrno("pipe", errno);
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#else
  if (::pipe2(fds, O_CLOEXEC) != 0) return Error::fromErrno("pipe", errno);
#endif
  readEnd.reset(fds[0]);
  writeEnd.reset(fds[1]);
  return {};
}

// posix_spawn's settings in one owner, destroyed however the spawn went.
class SpawnSettings {
 public:
  SpawnSettings() {
    actionsMade_ = posix_spawn_file_actions_init(&actions_) == 0;
    attributesMade_ = posix_spawnattr_init(&attributes_) == 0;
  }
  ~SpawnSettings() {
    if (actionsMade_) posix_spawn_file_actions_destroy(&actions_);
    if (attributesMade_) posix_spawnattr_destroy(&attributes_);
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;

  // 0, or the error number of the first setting that failed.
  int prepare(int outputFd) {
    if (!actionsMade_ || !attributesMade_) return ENOMEM;
    int failed = posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDONLY, 0);
    if (failed == 0) failed = posix_spawn_file_actions_adddup2(&actions_, outputFd, 1);
    if (failed == 0) {
      failed = posix_spawn_file_actions_addopen(&actions_, 2, "/dev/null", O_WRONLY, 0);
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Descriptors another thread opened without close-on-exec stay ours.
    if (failed == 0) failed = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
#endif
    if (failed != 0) return failed;
    // The service ignores SIGCHLD and SIGPIPE (process_signals.hpp), and
    // ignored dispositions survive exec; its threads may block signals.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGCHLD);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#ifdef POSIX_SPAWN_CLOEXEC_DEFAULT
    flags |= POSIX_SPAWN_CLOEXEC_DEFAULT;
#endif
    failed = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (failed == 0) failed = posix_spawnattr_setsigmask(&attributes_, &none);
    if (failed == 0) failed = posix_spawnattr_setflags(&attributes_, flags);
    return failed;
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attributes_{};
  bool actionsMade_ = false;
  bool attributesMade_ = false;
};

void sleepMillis(std::int64_t millis) {
  timespec pause{static_cast<time_t>(millis / 1000), static_cast<long>(millis % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// How the child ended: a wait status, or none when the system reaped it
// (SIGCHLD ignored) and the status is gone.
using Ending = std::optional<int>;

// Waits for the child to end until the steady deadline, looking often at
// first (a program that closed its output is usually a moment from its
// exit); false when it still runs at the deadline.
bool waitUntil(pid_t child, std::int64_t deadline, Ending& ending) {
  std::int64_t pause = 1;
  while (true) {
    int status = 0;
    const pid_t got = ::waitpid(child, &status, WNOHANG);
    if (got == child) {
      ending = status;
      return true;
    }
    if (got < 0 && errno != EINTR) {
      ending.reset();
      return true;
    }
    const std::int64_t left = deadline - steadyMillisNow();
    if (left <= 0) return false;
    sleepMillis(std::min(pause, left));
    pause = std::min<std::int64_t>(pause * 2, 16);
  }
}

// Kills the child, unless it has already gone, and reaps it.
void killAndReap(pid_t child) {
  Ending ignored;
  if (waitUntil(child, 0, ignored)) return;
  ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

std::string lastComponent(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Result<std::string> runBounded(const std::string& program, const std::vector<std::string>& args,
                               std::int64_t deadlineMillis, std::size_t outputCap) {
  const std::string name = lastComponent(program);
  const std::int64_t deadline = steadyMillisNow() + deadlineMillis;

  UniqueFd readEnd;
  UniqueFd writeEnd;
  if (Error failed = makePipe(readEnd, writeEnd)) return Error::wrap(name + ": ", failed);

  std::vector<std::string> words;
  words.reserve(args.size() + 1);
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  {
    SpawnSettings settings;
    int failed = settings.prepare(writeEnd.get());
    if (failed == 0) {
      failed = ::posix_spawn(&child, program.c_str(), settings.actions(), settings.attributes(),
                             argv.data(), environ);
    }
    if (failed != 0) return Error::fromErrno(name + ": spawn " + program, failed);
  }
  writeEnd.reset();

  std::string output;
  char buffer[64 * 1024];
  std::optional<Error> cut;  // why the child is killed before its output ended
  while (!cut) {
    const std::int64_t left = deadline - steadyMillisNow();
    if (left <= 0) {
      cut = Error(name + ": timed out after " + std::to_string(deadlineMillis) + " ms");
      break;
    }
    pollfd ready{readEnd.get(), POLLIN, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    if (polled < 0 && errno != EINTR) {
      cut = Error::fromErrno(name + ": poll", errno);
    }
    if (polled <= 0) continue;
    // At most one byte past the cap, to know the output went over it.
    const std::size_t room = std::min(sizeof buffer, outputCap + 1 - output.size());
    const ssize_t got = ::read(readEnd.get(), buffer, room);
    if (got < 0) {
      if (errno != EINTR && errno != EAGAIN) cut = Error::fromErrno(name + ": read", errno);
      continue;
    }
    if (got == 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
    if (output.size() > outputCap) {
      cut = Error(name + ": output over " + std::to_string(outputCap) + " bytes");
    }
  }
  readEnd.reset();
  if (cut) {
    killAndReap(child);
    return std::move(*cut);
  }

  Ending ending;
  if (!waitUntil(child, deadline, ending)) {
    killAndReap(child);
    return Error(name + ": timed out after " + std::to_string(deadlineMillis) + " ms");
  }
  if (ending && WIFEXITED(*ending) && WEXITSTATUS(*ending) != 0) {
    return Error(name + ": exit status " + std::to_string(WEXITSTATUS(*ending)));
  }
  if (ending && WIFSIGNALED(*ending)) {
    return Error(name + ": killed by signal " + std::to_string(WTERMSIG(*ending)));
  }
  return output;
}

}  // namespace varnel::platform
