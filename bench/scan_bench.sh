#!/bin/sh
# Measures device discovery on a fixture device directory of 400 entries, 8 of
# them serial nodes:
#   1. one Scan against a bare opendir/readdir listing of the same directory
#      (goal: Scan at most 1.5 times the bare listing);
#   2. /api/scan and /api/quick-detect requests per second at 1 and 64
#      connections, with the Release binary over the fixture mounted on /dev.
# Needs root, unshare, wrk and libbenchmark-dev. Usage: bench/scan_bench.sh [BUILD_DIR]
# With BENCH_NO_BUILD=1 the varnel binary and libvarnel_core.a already in
# BUILD_DIR are used as they are (only scan_bench.cpp is compiled); with
# BENCH_RESULTS=FILE one tab-separated line per figure is appended to FILE
# (see bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench-scan}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac  # the service starts from elsewhere
DURATION=${DURATION:-5s}
PORT=19527

build() {
  [ -z "${BENCH_NO_BUILD:-}" ] || return 0
  cmake --build "$BUILD" --target "$1" >"$BUILD/bench-build.log" 2>&1 ||
    { cat "$BUILD/bench-build.log" >&2; exit 1; }
}

[ -n "${BENCH_NO_BUILD:-}" ] ||
  cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
build varnel_core
g++ -std=c++20 -O2 -DNDEBUG -I"$ROOT" "$ROOT/bench/scan_bench.cpp" "$BUILD/libvarnel_core.a" \
  -lbenchmark -lpthread -o "$BUILD/scan_bench"

TMP=$(mktemp -d /tmp/varnel-scan-bench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
DEV=$TMP/dev
mkdir -p "$DEV" "$TMP/work/web" "$TMP/bin"
printf '<!doctype html><title>bench</title>\n' >"$TMP/work/web/index.html"
for command in open xdg-open; do
  printf '#!/bin/sh\nexit 0\n' >"$TMP/bin/$command"
  chmod +x "$TMP/bin/$command"
done

# 8 serial nodes among 392 other entries shaped like those of a real /dev.
for name in cu.Bluetooth-Incoming-Port cu.usbserial-1420 cu.usbmodem14101 cu.wchusbserial1410 \
  tty.Bluetooth-Incoming-Port tty.usbserial-1420 tty.usbmodem14101 tty.wchusbserial1410; do
  : >"$DEV/$name"
done
: >"$DEV/null"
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
build varnel
[ -x "$BUILD/varnel" ] || { echo "no varnel binary in $BUILD" >&2; exit 1; }
# A private network namespace for the service and wrk; the service alone also
# gets a private mount namespace with the fixture over /dev.
unshare -n -- sh -s "$BUILD/varnel" "$TMP" "$DURATION" "$PORT" <<'SH'
set -eu
BINARY=$1 TMP=$2 DURATION=$3 PORT=$4
ip link set lo up
unshare -m -- sh -c 'mount --bind /dev/null "$1/dev/null" && mount --rbind "$1/dev" /dev &&
  cd "$1/work" && PATH="$1/bin:$PATH" exec "$2" >/dev/null 2>&1' sh "$TMP" "$BINARY" &
SERVICE=$!
trap 'kill $SERVICE 2>/dev/null || true; wait $SERVICE 2>/dev/null || true' EXIT
tries=0
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $PORT), 0.2).close()" \
  2>/dev/null; do
  tries=$((tries + 1))
  [ $tries -lt 100 ] || { echo "service did not start" >&2; exit 1; }
  sleep 0.1
done
curl -s "http://127.0.0.1:$PORT/api/quick-detect" | head -c 300; echo
for target in /api/scan /api/quick-detect; do
  for connections in 1 64; do
    threads=$((connections < 2 ? 1 : 2))
    rps=$(wrk -t$threads -c$connections -d"$DURATION" "http://127.0.0.1:$PORT$target" |
      awk '/^Requests\/sec/ {print $2}')
    printf '%-18s %2d connections: %s requests/s\n' "$target" "$connections" "$rps"
    # No reference server answers these; the figures are for reading only.
    [ -z "${BENCH_RESULTS:-}" ] ||
      printf '%s req/s, %s conn\t%s\t-\treq/s\t-\n' "$target" "$connections" "$rps" >>"$BENCH_RESULTS"
  done
done
SH
