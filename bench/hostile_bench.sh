#!/bin/sh
# Measures what hostile clients cost the service (see hostile_bench.py): each
# attack's memory, the longest wait of another client meanwhile, and memory
# once the load is over. Needs root and unshare.
# Usage: bench/hostile_bench.sh [BUILD_DIR]   (BENCH_NO_BUILD=1: use the binary as is)
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-hostile "$@"
bench_configure
bench_build_service

VARNEL_BINARY=$BUILD/varnel unshare -n -- sh -c 'ip link set lo up && exec python3 "$0"' \
  "$ROOT/bench/hostile_bench.py"
