#!/bin/sh
# Measures one /api/nodes while 500 other processes run, 20 of them holding
# fixture serial nodes open: every process's descriptors are read to find the
# holders, so the cost grows with the processes and their open files.
# The service and the processes share a private PID namespace (and network
# and mount namespaces), so the service sees exactly these processes.
# Each process has stdin, stdout, stderr and FILES (7; 0 to 7) files open.
# Prints the median and 90th percentile of REQUESTS (200) sequential requests
# on one keep-alive connection, and the service's CPU time per request beside
# that of a bare walk over the same descriptors (bare_fd_walk.c), the floor of
# the method. Goal: median under 20 ms.
# Needs root, unshare, cc and python3. Usage: bench/nodes_bench.sh [BUILD_DIR]
# With BENCH_NO_BUILD=1 the varnel binary in BUILD_DIR is used as it is (only
# bare_fd_walk.c is compiled); with BENCH_RESULTS=FILE one tab-separated line
# per figure is appended to FILE (see bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-nodes "$@"
REQUESTS=${REQUESTS:-200}
FILES=${FILES:-7}
case $FILES in [0-7]) ;; *) echo "FILES must be 0 to 7" >&2; exit 1 ;; esac
PORT=19527

bench_configure
bench_build_service
cc -O2 -o "$BUILD/bare_fd_walk" "$ROOT/bench/bare_fd_walk.c"

bench_fixture nodes
# 40 serial nodes (20 adapters, each as cu. and tty.) among other entries.
i=0
while [ $i -lt 20 ]; do
  : >"$TMP/dev/cu.usbserial-14$i"
  : >"$TMP/dev/tty.usbserial-14$i"
  : >"$TMP/dev/ttys$i"
  i=$((i + 1))
done
# Ordinary files the processes keep open beside their nodes.
mkdir "$TMP/files"
i=3
while [ $i -lt 10 ]; do : >"$TMP/files/f$i"; i=$((i + 1)); done

in_network_namespace "$BUILD/varnel" "$TMP" "$PORT" "$REQUESTS" "$FILES" "$BUILD/bare_fd_walk" <<'SH'
set -eu
. "$BENCH_LIB"
BINARY=$1 TMP=$2 PORT=$3 REQUESTS=$4 FILES=$5 BARE=$6
# The first process of the PID namespace: when it ends, everything in it does.
unshare -p -f --mount-proc -m -- sh -s "$BINARY" "$TMP" "$PORT" "$REQUESTS" "$FILES" "$BARE" \
  "${BENCH_RESULTS:-}" <<'INNER'
set -eu
BINARY=$1 TMP=$2 PORT=$3 REQUESTS=$4 FILES=$5 BARE=$6 RESULTS=$7
mount --bind /dev/null "$TMP/dev/null"
mount --rbind "$TMP/dev" /dev
# 500 processes with stdin, stdout, stderr and FILES more descriptors each;
# every 25th has a serial node as its stdin instead of /dev/null.
opens=
fd=3
while [ $fd -lt $((3 + FILES)) ]; do
  opens="$opens $fd<$TMP/files/f$fd"
  fd=$((fd + 1))
done
i=0
while [ $i -lt 500 ]; do
  input=/dev/null
  [ $((i % 25)) -ne 0 ] || input=/dev/cu.usbserial-14$((i / 25))
  eval "sleep 100000 <$input >/dev/null 2>&1 $opens &"
  i=$((i + 1))
done
(cd "$TMP/work" && PATH="$TMP/bin:$PATH" exec "$BINARY" >/dev/null 2>"$TMP/service.err") &
SERVICE=$!
. "$BENCH_LIB"
wait_port "$PORT"
echo "processes in the namespace: $(ls /proc | grep -c '^[0-9]'), descriptors:" \
  "$(ls /proc/[0-9]*/fd 2>/dev/null | grep -c '^[0-9]')"
python3 - "$PORT" "$REQUESTS" "$RESULTS" "$SERVICE" "$BARE" <<'PY'
import json, os, socket, statistics, subprocess, sys, time

port, count, results, service, bare = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3],
                                       sys.argv[4], sys.argv[5])

def cpu_ms():
    """User and system time of the service, all its threads, in ms."""
    fields = open("/proc/%s/stat" % service).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

s = socket.create_connection(("127.0.0.1", port))
raw = b"GET /api/nodes HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % port

def ask():
    s.sendall(raw)
    data = b""
    while b"\r\n\r\n" not in data:
        data += s.recv(65536)
    head, body = data.split(b"\r\n\r\n", 1)
    length = int([l.split(b":")[1] for l in head.split(b"\r\n")
                  if l.lower().startswith(b"content-length:")][0])
    while len(body) < length:
        body += s.recv(65536)
    return body

reply = json.loads(ask())["data"]
held = sum(1 for n in reply["nodes"] if n["holders"])
print("reply: %d nodes, %d held, holders_complete %s, %d bytes"
      % (len(reply["nodes"]), held, reply["holders_complete"], len(json.dumps(reply))))
times = []
cpu_before = cpu_ms()
for _ in range(count):
    start = time.perf_counter()
    ask()
    times.append((time.perf_counter() - start) * 1000)
cpu = (cpu_ms() - cpu_before) / count
times.sort()
median = statistics.median(times)
p90 = times[int(len(times) * 0.9)]
print("/api/nodes over %d requests: median %.2f ms, 90th percentile %.2f ms, min %.2f ms "
      "(goal: median under 20 ms)" % (count, median, p90, times[0]))
print("service CPU time per request (user + system): %.2f ms" % cpu)
bare_wall, bare_cpu, _ = subprocess.run([bare, "50"], capture_output=True, text=True,
                                        check=True).stdout.split()
print("bare walk (one status call per descriptor, one thread, medians of 50): %s ms wall, "
      "%s ms CPU; service CPU / bare CPU %.2f" % (bare_wall, bare_cpu, cpu / float(bare_cpu)))
if results:
    with open(results, "a") as out:
        out.write("/api/nodes, 500 processes\t%.2f\t-\tms\t<20\n" % median)
        out.write("/api/nodes CPU vs bare walk\t%.2f\t%s\tms\t-\n" % (cpu, bare_cpu))
PY
INNER
SH
echo "load average while measured: $(cut -d' ' -f1-3 /proc/loadavg)"
