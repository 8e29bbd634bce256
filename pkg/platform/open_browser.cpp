/*
 * Looks up the platform's browser command on PATH and starts it with posix_spawn. No shell is
 * involved, so the URL arrives as one argument whatever characters it holds. lookPath settles
 * which file runs, and openBrowser spawns exactly that path.
 */
#include "pkg/platform/open_browser.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

extern char** environ;

namespace varnel::platform {

std::string_view browserCommand() {
#ifdef __APPLE__
  return "open";
#else
  return "xdg-open";
#endif
}

std::optional<std::string> lookPath(std::string_view name, std::string_view searchPath) {
  while (true) {
    const auto colon = searchPath.find(':');
    // Without a further colon, find gives npos and substr takes all that is left, so the last
    // entry needs no case of its own.
    std::string_view dir = searchPath.substr(0, colon);
    const bool relative = dir.empty() || dir.front() != '/';
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate.push_back('/');
    candidate.append(name);
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      // The search ends here instead of moving on: with "bin:/usr/bin", an executable bin/open
      // gives nullopt even if /usr/bin/open exists.
      if (relative) return std::nullopt;
      return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    // Drops the entry and its colon. After a trailing colon the rest is empty, and the next round
    // searches it as ".".
    searchPath.remove_prefix(colon + 1);
  }
}

void openBrowser(const std::string& url) {
  const std::string_view command = browserCommand();
  const char* pathEnv = std::getenv("PATH");
  const auto program = lookPath(command, pathEnv ? pathEnv : "");
  if (!program) return;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return;
  }
  for (int fd = 0; fd <= 2; ++fd) {
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  // ignoreProcessSignals() set SIGCHLD and SIGPIPE to be ignored, and ignored
  // dispositions survive exec: the child gets the defaults back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGCHLD);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without this flag posix_spawn would ignore the signal set above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

  // argv needs pointers to writable, null-terminated text, so both strings are copied; the copies
  // must live until posix_spawn returns.
  std::string arg0(command);
  std::string arg1(url);
  char* argv[] = {arg0.data(), arg1.data(), nullptr};
  pid_t child = 0;
  // A browser that does not start is dropped: the service runs without one.
  (void)posix_spawn(&child, program->c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

}  // namespace varnel::platform
