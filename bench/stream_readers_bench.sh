#!/bin/sh
# Many readers of a large state on /api/events (see stream_readers_bench.py):
# the built service in private network, mount and PID namespaces with a
# fixture /dev. Needs root or user namespaces, python3.
# Usage: bench/stream_readers_bench.sh [BUILD_DIR]
# With BENCH_NO_BUILD=1 the varnel binary in BUILD_DIR is used as it is.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-stream-readers "$@"
bench_configure
bench_build_service
. "$ROOT/tests/namespaces.sh"
choose_network_namespace bench
export VARNEL_BINARY="$BUILD/varnel"
exec $UNSHARE_NET -- sh -c 'ip link set lo up && exec python3 "$0"' "$ROOT/bench/stream_readers_bench.py"
