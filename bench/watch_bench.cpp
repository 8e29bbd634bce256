// The node watches of a crowded device directory: the first watchNodes() over
// NODES nodes (50,000 by default), then one that adds two and drops two, each
// the median of ROUNDS (5) fresh watches. The service makes these calls on its
// event loop, so they must stay linear in the node count: the first one about
// what its NODES system calls cost, a change a walk of the list and four calls
// (goal: a change well under 10 ms at 50,000 nodes; a quadratic merge took
// seconds).
// Linux only (macOS watches no nodes).
//
//   g++ -std=c++20 -O2 -DNDEBUG -I. bench/watch_bench.cpp build/libvarnel_core.a -o
//   /tmp/watch_bench /tmp/watch_bench [DIR]
//
// DIR is a scratch directory to fill (made under /dev/shm when not given, and
// removed again); a tmpfs keeps the file creations out of the figures.
// inotify needs no device nodes: regular files are watched the same way.
// fs.inotify.max_user_watches (and /proc/sys/user/max_inotify_watches in a
// user namespace) must leave room for NODES watches, or the report says how
// many stayed unwatched.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pkg/platform/device_watch.hpp"

namespace {

using Clock = std::chrono::steady_clock;

std::size_t fromEnvironment(const char* name, std::size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::stoul(text) : fallback;
}

double millisSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

bool touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t nodes = fromEnvironment("NODES", 50'000);
  const std::size_t rounds = std::max<std::size_t>(1, fromEnvironment("ROUNDS", 5));
  std::string dir;
  bool scratch = false;
  if (argc > 1) {
    dir = argv[1];
  } else {
    std::string pattern = "/dev/shm/varnel-watch-bench-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    dir = pattern;
    scratch = true;
  }

  // Names as the serial enumeration lists them, ascending; two more come in
  // with the change, and the first two of the listing go.
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < nodes + 2; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/cu.bench-%06zu", i);
    listed.push_back(dir + name);
    if (!touch(listed.back())) {
      std::perror(listed.back().c_str());
      return 1;
    }
  }
  const std::vector<std::string> first(listed.begin(), listed.begin() + nodes);
  const std::vector<std::string> changed(listed.begin() + 2, listed.end());

  std::vector<double> firstMillis;
  std::vector<double> changeMillis;
  for (std::size_t round = 0; round < rounds; ++round) {
    varnel::Result<varnel::platform::DeviceWatch> opened = varnel::platform::DeviceWatch::open(dir);
    if (!opened.ok()) {
      std::fprintf(stderr, "%s\n", opened.error().message().c_str());
      return 1;
    }
    varnel::platform::DeviceWatch& watch = opened.value();
    auto start = Clock::now();
    const varnel::platform::NodeWatchReport report = watch.watchNodes(first);
    firstMillis.push_back(millisSince(start));
    if (round == 0 && report.unwatched > 0) {
      std::printf("%zu of %zu nodes unwatched: %s\n", report.unwatched, nodes,
                  report.firstFailure.message().c_str());
    }
    start = Clock::now();
    static_cast<void>(watch.watchNodes(changed));
    changeMillis.push_back(millisSince(start));
  }
  std::printf(
      "%zu nodes: first watchNodes %.1f ms, two added and two dropped %.3f ms (median of %zu)\n",
      nodes, median(firstMillis), median(changeMillis), rounds);

  if (scratch) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
  return 0;
}
