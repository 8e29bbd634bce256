#!/bin/sh
# Measures /api/nodes while 500 other processes run, 20 of them holding
# fixture serial nodes open: every process's descriptors are read to find the
# holders, so the cost of a collection grows with the processes and their
# open files.
# The service and the processes share a private PID namespace (and network
# and mount namespaces), so the service sees exactly these processes.
# Each process has stdin, stdout, stderr and FILES (7; 0 to 7) files open.
# Prints:
# - one scan: the median and slowest of SCANS (10) requests, each made after
#   the second within which requests share a collection, so that each waits
#   for one of its own; and the service's CPU time per scan beside that of a
#   bare walk over the same descriptors (bare_fd_walk.c), the floor of the
#   method. Goal: median under 20 ms.
# - health under four loops: four clients ask for /api/nodes in loops while
#   another asks for /api/health REQUESTS (200) times, 10 ms apart; the median,
#   90th percentile and slowest of those. Goal: near one scan's time or better.
# Needs root, unshare, cc and python3. Usage: bench/nodes_bench.sh [BUILD_DIR]
# With BENCH_NO_BUILD=1 the varnel binary in BUILD_DIR is used as it is (only
# bare_fd_walk.c is compiled); with BENCH_RESULTS=FILE one tab-separated line
# per figure is appended to FILE (see bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-nodes "$@"
REQUESTS=${REQUESTS:-200}
SCANS=${SCANS:-10}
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

in_network_namespace "$BUILD/varnel" "$TMP" "$PORT" "$REQUESTS" "$FILES" "$BUILD/bare_fd_walk" \
  "$SCANS" <<'SH'
set -eu
. "$BENCH_LIB"
BINARY=$1 TMP=$2 PORT=$3 REQUESTS=$4 FILES=$5 BARE=$6 SCANS=$7
# The first process of the PID namespace: when it ends, everything in it does.
unshare -p -f --mount-proc -m -- sh -s "$BINARY" "$TMP" "$PORT" "$REQUESTS" "$FILES" "$BARE" \
  "${BENCH_RESULTS:-}" "$SCANS" <<'INNER'
set -eu
BINARY=$1 TMP=$2 PORT=$3 REQUESTS=$4 FILES=$5 BARE=$6 RESULTS=$7 SCANS=$8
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
python3 - "$PORT" "$REQUESTS" "$RESULTS" "$SERVICE" "$BARE" "$SCANS" <<'PY'
import json, os, socket, statistics, subprocess, sys, threading, time

port, count, results, service, bare, scans = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3],
                                              sys.argv[4], sys.argv[5], int(sys.argv[6]))
# Requests within this time share one collection.
SHARING_SECONDS = 1.0

def cpu_ms():
    """User and system time of the service, all its threads, in ms."""
    fields = open("/proc/%s/stat" % service).read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")

class Client:
    """One keep-alive connection."""
    def __init__(self):
        self.s = socket.create_connection(("127.0.0.1", port))

    def ask(self, path):
        self.s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost:%d\r\n\r\n" % (path, port))
        data = b""
        while b"\r\n\r\n" not in data:
            data += self.s.recv(65536)
        head, body = data.split(b"\r\n\r\n", 1)
        length = int([l.split(b":")[1] for l in head.split(b"\r\n")
                      if l.lower().startswith(b"content-length:")][0])
        while len(body) < length:
            body += self.s.recv(65536)
        return body

    def timed(self, path):
        start = time.perf_counter()
        self.ask(path)
        return (time.perf_counter() - start) * 1000

client = Client()
reply = json.loads(client.ask(b"/api/nodes"))["data"]
held = sum(1 for n in reply["nodes"] if n["holders"])
print("reply: %d nodes, %d held, holders_complete %s, %d bytes"
      % (len(reply["nodes"]), held, reply["holders_complete"], len(json.dumps(reply))))

# One scan each: a request after the sharing second has passed.
times = []
cpu = 0.0
for _ in range(scans):
    time.sleep(SHARING_SECONDS + 0.05)
    cpu_before = cpu_ms()
    times.append(client.timed(b"/api/nodes"))
    cpu += cpu_ms() - cpu_before
cpu /= scans
times.sort()
scan = statistics.median(times)
print("one scan (/api/nodes after the sharing second, %d requests): median %.2f ms, slowest "
      "%.2f ms (goal: median under 20 ms)" % (scans, scan, times[-1]))
print("service CPU time per scan (user + system): %.2f ms" % cpu)
bare_wall, bare_cpu, _ = subprocess.run([bare, "50"], capture_output=True, text=True,
                                        check=True).stdout.split()
print("bare walk (one status call per descriptor, one thread, medians of 50): %s ms wall, "
      "%s ms CPU; service CPU / bare CPU %.2f" % (bare_wall, bare_cpu, cpu / float(bare_cpu)))

# Health while four clients loop /api/nodes.
stop = threading.Event()
loops = [0] * 4
def loop(i):
    looper = Client()
    while not stop.is_set():
        looper.ask(b"/api/nodes")
        loops[i] += 1
threads = [threading.Thread(target=loop, args=(i,)) for i in range(4)]
for t in threads:
    t.start()
time.sleep(0.2)
health = []
started = time.monotonic()
for _ in range(count):
    health.append(client.timed(b"/api/health"))
    time.sleep(0.01)
elapsed = time.monotonic() - started
stop.set()
for t in threads:
    t.join()
health.sort()
median = statistics.median(health)
print("/api/health under four /api/nodes loops (%d requests, %.0f nodes replies/s): median "
      "%.2f ms, 90th percentile %.2f ms, slowest %.2f ms (goal: near one scan's time or better)"
      % (count, sum(loops) / elapsed, median, health[int(len(health) * 0.9)], health[-1]))
if results:
    with open(results, "a") as out:
        out.write("/api/nodes one scan, 500 processes\t%.2f\t-\tms\t<20\n" % scan)
        out.write("/api/nodes CPU vs bare walk\t%.2f\t%s\tms\t-\n" % (cpu, bare_cpu))
        out.write("/api/health under four /api/nodes loops\t%.2f\t-\tms\t~one scan\n" % median)
PY
INNER
SH
echo "load average while measured: $(cut -d' ' -f1-3 /proc/loadavg)"
