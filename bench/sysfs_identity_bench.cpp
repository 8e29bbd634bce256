// One read of the Linux registry (readSysfsRegistry: the serial ports of
// sysfs with their USB identity, the /dev/serial links and the USB devices)
// against the least any such read has to do: list class/tty and read each
// entry's device link.
// Usage: sysfs_identity_bench SYS DEV [benchmark flags]

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "pkg/platform/sysfs_registry.hpp"

namespace {

std::string gSys;
std::string gDev;

void BM_BareTtyListing(benchmark::State& state) {
  const std::string tty = gSys + "/class/tty";
  for (auto _ : state) {
    DIR* dir = opendir(tty.c_str());
    if (dir == nullptr) {
      state.SkipWithError("opendir failed");
      return;
    }
    std::size_t links = 0;
    while (const dirent* entry = readdir(dir)) {
      char text[4096];
      const std::string link = tty + "/" + entry->d_name + "/device";
      if (readlink(link.c_str(), text, sizeof text) > 0) ++links;
    }
    closedir(dir);
    benchmark::DoNotOptimize(links);
  }
}
BENCHMARK(BM_BareTtyListing);

void BM_ReadSysfsRegistry(benchmark::State& state) {
  std::size_t nodes = 0;
  for (auto _ : state) {
    auto result = varnel::platform::readSysfsRegistry(gSys, gDev);
    if (!result.ok()) {
      state.SkipWithError(result.error().message().c_str());
      return;
    }
    nodes = result.value().nodes.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["ports"] = static_cast<double>(nodes);
}
BENCHMARK(BM_ReadSysfsRegistry);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SYS DEV [benchmark flags]\n", argv[0]);
    return 2;
  }
  gSys = argv[1];
  gDev = argv[2];
  argv[2] = argv[0];
  argc -= 2;
  argv += 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
