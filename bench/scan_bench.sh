#!/bin/sh
# Measures device discovery on a fixture device directory of 400 entries, 8 of
# them serial nodes:
#   1. one Scan against a bare opendir/readdir listing of the same directory
#      (goal: Scan at most 1.5 times the bare listing);
#   2. /api/scan and /api/quick-detect requests per second at 1 and 64
#      connections, with the Release binary over the fixture mounted on /dev;
#   3. the time of one such request once 30,000 more nodes are there
#      (goal: well under a second).
# Needs root, unshare, wrk and libbenchmark-dev. Usage: bench/scan_bench.sh [BUILD_DIR]
# With BENCH_NO_BUILD=1 the varnel binary and libvarnel_core.a already in
# BUILD_DIR are used as they are (only scan_bench.cpp is compiled); with
# BENCH_RESULTS=FILE one tab-separated line per figure is appended to FILE
# (see bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-scan "$@"
DURATION=${DURATION:-5s}
PORT=19527

bench_configure
bench_build_benchmark scan_bench

bench_fixture scan
DEV=$TMP/dev
printf '<!doctype html><title>bench</title>\n' >"$TMP/work/web/index.html"

# 8 serial nodes among 392 other entries shaped like those of a real /dev.
for name in cu.Bluetooth-Incoming-Port cu.usbserial-1420 cu.usbmodem14101 cu.wchusbserial1410 \
  tty.Bluetooth-Incoming-Port tty.usbserial-1420 tty.usbmodem14101 tty.wchusbserial1410; do
  : >"$DEV/$name"
done
i=0
while [ $i -lt 391 ]; do
  case $((i % 6)) in
    0) : >"$DEV/ttys$(printf %03d $i)" ;;
    1) : >"$DEV/ptyp$i" ;;
    2) : >"$DEV/disk${i}s1" ;;
    3) : >"$DEV/bpf$i" ;;
    4) : >"$DEV/tty$(printf %c $((97 + i % 26)))$i" ;;
    5) mkdir "$DEV/fd$i" ;;
  esac
  i=$((i + 1))
done
echo "fixture: $(ls -A "$DEV" | wc -l) entries, $(ls -A "$DEV" | grep -cE '^(cu|tty)\.') serial nodes"

echo
echo "== Scan against a bare listing"
"$BUILD/scan_bench" "$DEV" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_min_time=0.3 --benchmark_out="$TMP/bench.json" --benchmark_out_format=json
python3 - "$TMP/bench.json" "${BENCH_RESULTS:-}" <<'PY'
import json, sys
runs = {b["run_name"]: b["real_time"] for b in json.load(open(sys.argv[1]))["benchmarks"]
        if b.get("aggregate_name") == "median"}
bare, scan = runs["BM_BareListing"], runs["BM_Scan"]
print("median: bare listing %.2f us, Scan %.2f us, ratio %.2f (goal <= 1.5)"
      % (bare / 1000, scan / 1000, scan / bare))
if sys.argv[2]:
    with open(sys.argv[2], "a") as out:
        out.write("Scan vs bare listing\t%.2f\t%.2f\tus\t<=1.5x\n" % (scan / 1000, bare / 1000))
PY

echo
echo "== Requests per second"
bench_build_service
# A private network namespace for the service and wrk; the service alone also
# gets a private mount namespace with the fixture over /dev.
in_network_namespace "$BUILD/varnel" "$TMP" "$DURATION" "$PORT" <<'SH'
set -eu
. "$BENCH_LIB"
BINARY=$1 TMP=$2 DURATION=$3 PORT=$4
start_service "$BINARY" "$TMP"
wait_port $PORT
curl -s "http://127.0.0.1:$PORT/api/quick-detect" | head -c 300; echo
for target in /api/scan /api/quick-detect; do
  for connections in 1 64; do
    threads=$((connections < 2 ? 1 : 2))
    rps=$(wrk -t$threads -c$connections -d"$DURATION" "http://127.0.0.1:$PORT$target" |
      awk '/^Requests\/sec/ {print $2}')
    printf '%-18s %2d connections: %s requests/s\n' "$target" "$connections" "$rps"
    # No reference server answers these; the figures are for reading only.
    result "$target req/s, $connections conn" "$rps" - req/s -
  done
done

# A crowded /dev: 15,000 adapters, each with its cu. and tty. node. Matching
# the ports to the device records must stay linear in the node count.
python3 - "$TMP/dev" <<'PY'
import os, sys
for i in range(15000):
    for prefix in ("cu.", "tty."):
        open(os.path.join(sys.argv[1], "%susbserial-%05d" % (prefix, i)), "w").close()
PY
for target in /api/scan /api/quick-detect; do
  ms=$(for i in 1 2 3 4 5; do
    curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$PORT$target"
  done | sort -n | awk 'NR == 3 {printf "%.0f", $1 * 1000}')
  printf '%-18s at 30,008 nodes: %s ms (median of 5)\n' "$target" "$ms"
  result "$target at 30,008 nodes" "$ms" - ms "<1000"
done
SH
