// One device scan against a bare listing of the same directory.
// Usage: scan_bench DIR [benchmark flags]

#include <benchmark/benchmark.h>
#include <dirent.h>

#include <cstdio>
#include <string>

#include "pkg/usb/scanner.hpp"
#include "pkg/usb/serial_scanner.hpp"

namespace {

// main sets this once, before the benchmarks run, and they only read it.
std::string gDir;

// The least any listing has to do: open, read every entry, close.
void BM_BareListing(benchmark::State& state) {
  for (auto _ : state) {
    DIR* dir = opendir(gDir.c_str());
    if (dir == nullptr) {
      state.SkipWithError("opendir failed");
      return;
    }
    std::size_t entries = 0;
    while (const dirent* entry = readdir(dir)) {
      // Handing a byte of each name to DoNotOptimize keeps the compiler from dropping the read as
      // unused.
      benchmark::DoNotOptimize(entry->d_name[0]);
      ++entries;
    }
    closedir(dir);
    benchmark::DoNotOptimize(entries);
  }
}
BENCHMARK(BM_BareListing);

void BM_ListSerialNodes(benchmark::State& state) {
  for (auto _ : state) {
    auto result = varnel::usb::listSerialNodes(gDir);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ListSerialNodes);

void BM_Scan(benchmark::State& state) {
  // Built once outside the loop, so that only Scan() is timed and not the construction.
  const varnel::usb::Scanner scanner = varnel::usb::NewScanner(gDir);
  for (auto _ : state) {
    auto result = scanner.Scan();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_Scan);

void BM_SerialScan(benchmark::State& state) {
  const varnel::usb::SerialScanner scanner(gDir);
  for (auto _ : state) {
    auto result = scanner.Scan();
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_SerialScan);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [benchmark flags]\n", argv[0]);
    return 2;
  }
  gDir = argv[1];
  // The benchmark library should see only its own flags, so DIR is cut out by moving the program
  // name over it and stepping past the old slot: {prog, DIR, --x} with argc 3 becomes {prog, --x}
  // with argc 2. gDir has its own copy by then.
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
