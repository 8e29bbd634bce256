#!/bin/sh
# Compares varnel binaries that differ in one setting, typically the accepted
# socket's send buffer, side by side with nginx:
#   1. a 16 MiB file's transfer rate at 1 connection (wrk -t1 -c1) and at 64
#      connections (wrk -t2 -c64), each varnel run followed by one of nginx,
#      ROUNDS rounds taking the binaries in turn; the median and spread of the
#      varnel/nginx ratios (goal: >= 0.95x);
#   2. the kernel memory of UNREAD downloads of that file whose clients read
#      nothing: the server sockets' queued bytes (wmem_queued) and send buffer,
#      and the clients' receive queues, from `ss -tm`, nginx's beside them.
# Servers and wrk are pinned to distinct cores (SERVER_CPU, CLIENT_CPUS), as
# the machine may be busy with other work; the load average is printed.
# It builds nothing: it takes the binaries to compare.
# Usage: bench/send_buffer_bench.sh VARNEL_BINARY...
#   (DURATION=5s ROUNDS=3 UNREAD=16 SERVER_CPU=2 CLIENT_CPUS=4,5 CONNS="1 64"
#   by default; wrk has one thread at 1 connection, two at more)
# A binary is labelled by its file name, or by its directory's when it is
# called `varnel`. With BENCH_RESULTS=FILE one tab-separated line per figure is
# appended to FILE (see bench/README.md). Needs root, unshare, wrk, nginx,
# taskset, ss and python3.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
[ $# -gt 0 ] || { echo "usage: $0 VARNEL_BINARY..." >&2; exit 2; }
BINARIES=
for binary in "$@"; do
  [ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 1; }
  case $binary in /*) ;; *) binary=$(pwd)/$binary ;; esac
  BINARIES="$BINARIES $binary"
done
DURATION=${DURATION:-5s}
ROUNDS=${ROUNDS:-3}
UNREAD=${UNREAD:-16}
SERVER_CPU=${SERVER_CPU:-2}
CLIENT_CPUS=${CLIENT_CPUS:-4,5}
CONNS=${CONNS:-1 64}

bench_fixture send-buffer
mkdir "$TMP/nginx"
chmod 755 "$TMP"  # nginx workers run unprivileged
head -c 16777216 /dev/urandom >"$TMP/work/web/large.bin"

cat >"$TMP/measure.py" <<'PY'
"""Run inside the namespace: unread downloads and their sockets' memory,
and the summary of the transfer rates."""
import re, socket, statistics, subprocess, sys, time

def skmem(filter_):
    """Per established socket matching the ss filter: its skmem fields."""
    out = subprocess.run(["ss", "-tmnH", "state", "established", filter_],
                         capture_output=True, text=True, check=True).stdout
    return [dict((k, int(v)) for k, v in re.findall(r"([a-z]+)(\d+)", m))
            for m in re.findall(r"skmem:\(([^)]*)\)", out)]

def unread(port, count):
    clients = []
    for _ in range(count):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(b"GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n")
        clients.append(s)
    time.sleep(2)
    server = skmem("sport = :%d" % port)
    client = skmem("dport = :%d" % port)
    for s in clients:
        s.close()
    assert len(server) == count and len(client) == count, (len(server), len(client))
    med = lambda sockets, key: int(statistics.median(s[key] for s in sockets))
    # wmem_queued, send buffer, the client's receive queue, all in bytes.
    print(med(server, "w"), med(server, "tb"), med(client, "r"))

def summary(path):
    runs = {}
    for line in open(path):
        label, conns, ours, theirs, our_cpu, their_cpu = line.split()
        runs.setdefault((label, conns), []).append(
            (float(ours), float(theirs), float(our_cpu), float(their_cpu)))
    for (label, conns), rows in runs.items():
        ratios = sorted(r[0] / r[1] for r in rows)
        med = lambda i: statistics.median(r[i] for r in rows)
        print(label, conns, len(rows), "%.2f %.2f %.2f %.0f %.0f %.0f %.0f %.0f %.0f" % (
            statistics.median(ratios), ratios[0], ratios[-1], med(0), med(1),
            min(r[0] for r in rows), max(r[0] for r in rows), med(2), med(3)))

if sys.argv[1] == "unread":
    unread(int(sys.argv[2]), int(sys.argv[3]))
else:
    summary(sys.argv[2])
PY

in_network_namespace "$TMP" "$DURATION" "$ROUNDS" "$UNREAD" "$SERVER_CPU" "$CLIENT_CPUS" \
  "$CONNS" $BINARIES <<'SH'
set -eu
. "$BENCH_LIB"
TMP=$1 DURATION=$2 ROUNDS=$3 UNREAD=$4 SERVER_CPU=$5 CLIENT_CPUS=$6 CONNS=$7
shift 7
BINARIES=$*
PORT=19527 NGINX_PORT=19529

label() {  # binary
  name=$(basename "$1")
  [ "$name" = varnel ] && name=$(basename "$(dirname "$1")")
  echo "$name"
}
start() {  # binary
  start_service "$1" "$TMP"
  NGINX_MASTER=$NGINX  # start_service forgets it; stop_servers must still stop nginx
  wait_port $PORT
  taskset -a -p -c "$SERVER_CPU" "$SERVICE" >/dev/null
}
stop() {
  kill "$SERVICE"; wait "$SERVICE" 2>/dev/null || true
}

nginx_config "$TMP/nginx" $NGINX_PORT "root $TMP/work/web;"
start_nginx "$TMP/nginx" $NGINX_PORT
NGINX=$NGINX_MASTER
NGINX_WORKER=$(pgrep -P "$NGINX_MASTER")
for pid in "$NGINX_MASTER" $(pgrep -P "$NGINX_MASTER"); do
  taskset -a -p -c "$SERVER_CPU" "$pid" >/dev/null
done

for binary in $BINARIES; do
  start "$binary"
  curl -sf -o "$TMP/check" "http://127.0.0.1:$PORT/large.bin"
  cmp -s "$TMP/check" "$TMP/work/web/large.bin" || { echo "$binary served large.bin wrongly" >&2; exit 1; }
  stop
done
curl -sf -o "$TMP/check" "http://127.0.0.1:$NGINX_PORT/large.bin"
cmp -s "$TMP/check" "$TMP/work/web/large.bin" || { echo "nginx served large.bin wrongly" >&2; exit 1; }

cpu_ticks() {  # pid -> user + system clock ticks so far, of all its threads
  awk '{print $14 + $15}' "/proc/$1/stat"
}
TICK_US=$((1000000 / $(getconf CLK_TCK)))
# "MB/s CPU-us-per-MB" of one wrk run, the CPU time being the server's (user +
# system): steadier than the rate when others share the server's core.
mbs() {  # port server-pid threads connections
  before=$(cpu_ticks "$2")
  taskset -c "$CLIENT_CPUS" wrk -t"$3" -c"$4" -d"$DURATION" "http://127.0.0.1:$1/large.bin" \
    >"$TMP/wrk.out"
  after=$(cpu_ticks "$2")
  awk -v us=$(((after - before) * TICK_US)) '
    function mb(text,  v, u) {
      v = text; u = v; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v)
      return v * ((u == "GB") ? 1024 : (u == "MB") ? 1 : (u == "KB") ? 1/1024 : 1/1048576)
    }
    /requests in/ {total = mb($5)} /Transfer\/sec/ {rate = mb($2)}
    END {printf "%.1f %.0f\n", rate, us / total}' "$TMP/wrk.out"
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >"$TMP/runs"
round=1
while [ $round -le "$ROUNDS" ]; do
  for binary in $BINARIES; do
    start "$binary"
    for conns in $CONNS; do
      threads=2; [ "$conns" -gt 1 ] || threads=1
      set -- "$threads" "$conns"
      set -- $(mbs $PORT "$SERVICE" "$1" "$2") $(mbs $NGINX_PORT "$NGINX_WORKER" "$1" "$2") "$2"
      echo "$(label "$binary") $5 $1 $3 $2 $4" >>"$TMP/runs"
      printf 'round %d  %-12s %2s conn  varnel %7s MB/s %5s us/MB  nginx %7s MB/s %5s us/MB  load %s\n' \
        $round "$(label "$binary")" "$5" "$1" "$2" "$3" "$4" "$(cut -d' ' -f1 /proc/loadavg)"
    done
    stop
  done
  round=$((round + 1))
done
echo "load average after:  $(cut -d' ' -f1-3 /proc/loadavg)"

: >"$TMP/memory"
for binary in $BINARIES; do
  start "$binary"
  echo "$(label "$binary") $(python3 "$TMP/measure.py" unread $PORT "$UNREAD")" >>"$TMP/memory"
  stop
done
echo "nginx $(python3 "$TMP/measure.py" unread $NGINX_PORT "$UNREAD")" >>"$TMP/memory"

echo
echo "16 MiB file, MB/s: medians over the rounds, ratio = varnel / the nginx run just after;"
echo "us/MB: the server's CPU time (user + system) per MB sent, median"
printf '%-12s %5s %6s %7s %13s %10s %10s %17s %12s %11s\n' binary conns rounds ratio \
  "ratio range" varnel nginx "varnel range" "varnel us/MB" "nginx us/MB"
python3 "$TMP/measure.py" summary "$TMP/runs" |
  while read -r label c n ratio low high ours theirs ourlow ourhigh ourcpu theircpu; do
    printf '%-12s %5s %6s %6sx %6s-%5sx %10s %10s %8s-%8s %12s %11s\n' "$label" "$c" "$n" \
      "$ratio" "$low" "$high" "$ours" "$theirs" "$ourlow" "$ourhigh" "$ourcpu" "$theircpu"
    result "16 MiB MB/s, $c conn, $label" "$ours" "$theirs" MB/s '>=0.95x'
  done
echo
echo "$UNREAD unread 16 MiB downloads, per connection (medians, KiB):"
printf '%-12s %14s %12s %15s\n' server "queued (w)" "sndbuf (tb)" "client recv (r)"
while read -r label queued sndbuf received; do
  printf '%-12s %14d %12d %15d\n' "$label" $((queued / 1024)) $((sndbuf / 1024)) $((received / 1024))
  result "unread download queued, $label" $((queued / 1024)) - KiB -
done <"$TMP/memory"
show_service_stderr "$TMP"
SH
