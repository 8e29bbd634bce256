#!/bin/sh
# Measures one read of the Linux registry (readSysfsRegistry) on the sysfs
# fixture of tests/fixtures/sysfs/boards.tree: 11 serial ports (8 of them
# USB), 8 USB devices besides two hubs, 18 entries in class/tty. Beside it,
# a bare listing of class/tty with a readlink of each device link, for
# reading. Goal: under 1 ms a read, what a rescan on a change may cost. Then
# the same on this machine's own /sys and /dev, for reading.
# Needs python3 and libbenchmark-dev, no root. Usage: bench/sysfs_identity_bench.sh [BUILD_DIR]
# BENCH_NO_BUILD and BENCH_RESULTS as for the other scripts (bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-sysfs "$@"

bench_configure
bench_build_benchmark sysfs_identity_bench

TMP=$(mktemp -d /tmp/varnel-sysfs-bench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
python3 "$ROOT/tests/blackbox/sysfs_fixture.py" "$ROOT/tests/fixtures/sysfs/boards.tree" "$TMP/tree"

run() {  # label sys dev result-name goal
  echo
  echo "== $1"
  "$BUILD/sysfs_identity_bench" "$2" "$3" --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.3 \
    --benchmark_out="$TMP/bench.json" --benchmark_out_format=json
  python3 - "$TMP/bench.json" "${BENCH_RESULTS:-}" "$4" "$5" <<'PY'
import json, sys
runs = {b["run_name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
bare, read = runs["BM_BareTtyListing"]["real_time"], runs["BM_ReadSysfsRegistry"]
ports = int(read.get("ports", 0))
print("median: readSysfsRegistry %.1f us (%d ports), bare class/tty listing %.1f us"
      % (read["real_time"] / 1000, ports, bare / 1000))
if sys.argv[2]:
    with open(sys.argv[2], "a") as out:
        out.write("%s, %d ports\t%.1f\t%.1f\tus\t%s\n"
                  % (sys.argv[3], ports, read["real_time"] / 1000, bare / 1000, sys.argv[4]))
PY
}

run "readSysfsRegistry on the fixture" "$TMP/tree/sys" "$TMP/tree/dev" "sysfs registry read, fixture" "<1000"
run "readSysfsRegistry on this machine (for reading)" /sys /dev "sysfs registry read, this machine" -
