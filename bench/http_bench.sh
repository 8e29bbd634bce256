#!/bin/sh
# Measures the HTTP server with a Release build, side by side with nginx:
#   1. GET /api/health requests per second and latency at 1 connection
#      (wrk -t1 -c1) and 64 connections (wrk -t1 -c64); nginx answers a fixed
#      reply of the same size from its own loopback port (goal: >= 1.0x nginx);
#   2. resident memory right after start (goal: < 4 MiB) and with 10,000 idle
#      connections open (goal: < 4 KiB per connection).
# Both servers run in a private network namespace, nginx with one worker like
# the service's one thread, both pinned to the core SERVER_CPU (2) and wrk to
# CLIENT_CPUS (4), so that neither server gains a core the other lacks and
# the load generator holds one core like each server (WRK_THREADS=2 with
# CLIENT_CPUS=4,5 runs the 64 connections from two).
# Needs root, unshare, taskset, wrk and nginx.
# Usage: bench/http_bench.sh [BUILD_DIR]   (DURATION=5s and ROUNDS=3 by default)
# With BENCH_NO_BUILD=1 the varnel binary already in BUILD_DIR is used as is;
# with BENCH_RESULTS=FILE one tab-separated line per figure is appended to FILE
# (see bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-http "$@"
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
SERVER_CPU=${SERVER_CPU:-2}
CLIENT_CPUS=${CLIENT_CPUS:-4}
WRK_THREADS=${WRK_THREADS:-1}

bench_configure
bench_build_service

bench_fixture http
mkdir "$TMP/nginx"

cat >"$TMP/measure.py" <<'PY'
"""Helpers run inside the namespace: reply sizes, idle connections, RSS."""
import resource, socket, sys, time

def rss_kib(pid):
    with open("/proc/%s/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])

def reply_size(port):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/health HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n")
    data = b""
    while True:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head = data.split(b"\r\n\r\n", 1)[0]
    return len(data), head.count(b"\r\n")

def idle(port, pids, count):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    before = sum(rss_kib(p) for p in pids)
    conns = []
    for _ in range(count):
        conns.append(socket.create_connection(("127.0.0.1", port)))
    # One request on a fresh connection proves that the server has caught up
    # with accepting every idle one.
    probe = socket.create_connection(("127.0.0.1", port))
    probe.sendall(b"GET /api/health HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n")
    while probe.recv(65536):
        pass
    time.sleep(0.5)
    after = sum(rss_kib(p) for p in pids)
    print("%d %d" % (before, after))

if sys.argv[1] == "rss":
    print(rss_kib(sys.argv[2]))
elif sys.argv[1] == "size":
    print("%d %d" % reply_size(int(sys.argv[2])))
else:
    idle(int(sys.argv[2]), sys.argv[4:], int(sys.argv[3]))
PY

in_network_namespace "$BUILD/varnel" "$TMP" "$DURATION" "$ROUNDS" "$SERVER_CPU" "$CLIENT_CPUS" \
  "$WRK_THREADS" <<'SH'
set -eu
. "$BENCH_LIB"
BINARY=$1 TMP=$2 DURATION=$3 ROUNDS=$4 SERVER_CPU=$5 CLIENT_CPUS=$6 WRK_THREADS=$7
PORT=19527 NGINX_PORT=19528

start_service "$BINARY" "$TMP"
wait_port $PORT
taskset -a -p -c "$SERVER_CPU" "$SERVICE" >/dev/null
sleep 0.3
RSS_START=$(python3 "$TMP/measure.py" rss "$SERVICE")

health_config() {  # body-size
  body=$(python3 -c "print('x' * $1)")
  nginx_config "$TMP/nginx" $NGINX_PORT \
    "location / { default_type application/json; return 200 '$body'; }"
}
stop_nginx() {
  kill "$NGINX_MASTER"; wait "$NGINX_MASTER" 2>/dev/null || true; NGINX_MASTER=
}

# nginx answers with as many bytes as the service's /api/health reply.
set -- $(python3 "$TMP/measure.py" size $PORT)
OURS_BYTES=$1 OURS_LINES=$2
health_config 82; start_nginx "$TMP/nginx" $NGINX_PORT
set -- $(python3 "$TMP/measure.py" size $NGINX_PORT)
stop_nginx
BODY=$((82 + OURS_BYTES - $1))
health_config $BODY; start_nginx "$TMP/nginx" $NGINX_PORT
sleep 0.3
NGINX_WORKER=$(pgrep -P "$NGINX_MASTER" nginx)
for pid in "$NGINX_MASTER" "$NGINX_WORKER"; do
  taskset -a -p -c "$SERVER_CPU" "$pid" >/dev/null
done
NGINX_RSS_START=$(python3 "$TMP/measure.py" rss "$NGINX_WORKER")
set -- $(python3 "$TMP/measure.py" size $NGINX_PORT)
echo "reply size: service $OURS_BYTES bytes ($OURS_LINES head lines), nginx $1 bytes ($2 head lines)"

cpu_ticks() {  # pid -> user + system clock ticks so far
  awk '{print $14 + $15}' "/proc/$1/stat"
}
TICK_US=$((1000000 / $(getconf CLK_TCK)))
run_wrk() {  # port pid threads connections -> "req/s latency cpu-us-per-request"
  before=$(cpu_ticks "$2")
  taskset -c "$CLIENT_CPUS" wrk -t"$3" -c"$4" -d"$DURATION" "http://127.0.0.1:$1/api/health" \
    >"$TMP/wrk.out"
  after=$(cpu_ticks "$2")
  awk -v ticks=$((after - before)) -v tick_us=$TICK_US '
    /requests in/ {n=$1} /Requests\/sec/ {rps=$2} /^ +Latency/ {lat=$2}
    END {printf "%s %s %.1f\n", rps, lat, ticks * tick_us / n}' "$TMP/wrk.out"
}

# The machine may be busy with other work: the two servers take turns, and
# each keeps its best of ROUNDS runs. CPU time per request (user + system, of
# the service and of the nginx worker) is the figure least disturbed by that.
best() {  # file -> the line with the highest req/s
  sort -k1,1 -g -r "$1" | head -n 1
}
for load in "1 1" "$WRK_THREADS 64"; do
  set -- $load
  : >"$TMP/ours" ; : >"$TMP/theirs"
  round=0
  while [ $round -lt "$ROUNDS" ]; do
    run_wrk $PORT "$SERVICE" $1 $2 >>"$TMP/ours"
    run_wrk $NGINX_PORT "$NGINX_WORKER" $1 $2 >>"$TMP/theirs"
    round=$((round + 1))
  done
  printf '%s %s %s\n' "$2" "$(best "$TMP/ours")" "$(best "$TMP/theirs")" >>"$TMP/results"
done

set -- $(python3 "$TMP/measure.py" idle $PORT 10000 "$SERVICE")
IDLE_BEFORE=$1 IDLE_AFTER=$2
set -- $(python3 "$TMP/measure.py" idle $NGINX_PORT 10000 "$NGINX_WORKER")
NGINX_BEFORE=$1 NGINX_AFTER=$2

to_us() {  # a wrk latency such as 45.10us, 1.20ms or 1.01s -> microseconds
  echo "$1" | awk '{v = $1 + 0; u = $1; sub(/^[0-9.]+/, "", u)
    printf "%.1f\n", v * ((u == "s") ? 1000000 : (u == "ms") ? 1000 : 1)}'
}

echo
printf '%-6s %11s %9s %7s   %11s %9s %7s   %7s %9s\n' conns "varnel r/s" latency "cpu us" \
  "nginx r/s" latency "cpu us" "r/s" "cpu/req"
while read -r c ours ourlat ourcpu theirs theirlat theircpu; do
  printf '%-6s %11s %9s %7s   %11s %9s %7s   %7s %9s\n' "$c" "$ours" "$ourlat" "$ourcpu" \
    "$theirs" "$theirlat" "$theircpu" \
    "$(awk "BEGIN {printf \"%.2fx\", $ours / $theirs}")" \
    "$(awk "BEGIN {printf \"%.2fx\", $ourcpu / $theircpu}")"
  result "health req/s, $c conn" "$ours" "$theirs" req/s '>=1.0x'
  result "health latency, $c conn" "$(to_us "$ourlat")" "$(to_us "$theirlat")" us -
  result "health CPU per request, $c conn" "$ourcpu" "$theircpu" us -
done <"$TMP/results"
echo "(ratios are varnel / nginx: higher r/s and lower cpu/req are better for varnel)"
echo
echo "RSS after start:          $RSS_START KiB (goal < 4096 KiB); nginx worker $NGINX_RSS_START KiB"
result "RSS after start" "$RSS_START" "$NGINX_RSS_START" KiB '<4096'
result "RSS per idle connection" \
  "$(awk "BEGIN {printf \"%.2f\", ($IDLE_AFTER - $IDLE_BEFORE) / 10000}")" \
  "$(awk "BEGIN {printf \"%.2f\", ($NGINX_AFTER - $NGINX_BEFORE) / 10000}")" KiB '<4'
awk "BEGIN {printf \"idle connections, varnel:  %d -> %d KiB, %.2f KiB each (goal < 4)\n\", \
  $IDLE_BEFORE, $IDLE_AFTER, ($IDLE_AFTER - $IDLE_BEFORE) / 10000}"
awk "BEGIN {printf \"idle connections, nginx:   %d -> %d KiB, %.2f KiB each (worker)\n\", \
  $NGINX_BEFORE, $NGINX_AFTER, ($NGINX_AFTER - $NGINX_BEFORE) / 10000}"
show_service_stderr "$TMP"
SH
