#!/bin/sh
# Measures varnelctl as a script uses it, with 30 boards (each a cu. and a
# tty. node) among 200 other entries in the fixture /dev:
# - `varnelctl latest`, the whole process from start to exit, with the service
#   running (asked over loopback) and without it (scanned here), beside
#   `varnelctl list` both ways; median and 95th percentile of RUNS (200).
#   Goal: under 20 ms.
# - `varnelctl wait --new`: from a node's creation to the printed line, less
#   the settle time (500 ms), over PLUGS (50) plugs; goal: 95th percentile
#   under 100 ms.
# Needs root, unshare and python3. Usage: bench/ctl_bench.sh [BUILD_DIR]
# With BENCH_NO_BUILD=1 the binaries in BUILD_DIR are used as they are; with
# BENCH_RESULTS=FILE one tab-separated line per figure is appended to FILE.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-ctl "$@"
RUNS=${RUNS:-200}
PLUGS=${PLUGS:-50}
PORT=19527

bench_configure
bench_build_service
bench_build varnelctl

bench_fixture ctl
i=0
while [ $i -lt 30 ]; do
  : >"$TMP/dev/cu.usbserial-14$i"
  : >"$TMP/dev/tty.usbserial-14$i"
  i=$((i + 1))
done
i=0
while [ $i -lt 200 ]; do : >"$TMP/dev/ttys$i"; i=$((i + 1)); done

in_network_namespace "$BUILD" "$TMP" "$PORT" "$RUNS" "$PLUGS" <<'SH'
set -eu
BUILD=$1 TMP=$2 PORT=$3 RUNS=$4 PLUGS=$5
unshare -m -- sh -s "$BUILD" "$TMP" "$PORT" "$RUNS" "$PLUGS" "${BENCH_RESULTS:-}" <<'INNER'
set -eu
BUILD=$1 TMP=$2 PORT=$3 RUNS=$4 PLUGS=$5 RESULTS=$6
mount --bind /dev/null "$TMP/dev/null"
mount --rbind "$TMP/dev" /dev
python3 - "$BUILD" "$TMP" "$PORT" "$RUNS" "$PLUGS" "$RESULTS" <<'PY'
import os, select, socket, statistics, subprocess, sys, time

build, tmp, port, runs, plugs, results = (sys.argv[1], sys.argv[2], int(sys.argv[3]),
                                          int(sys.argv[4]), int(sys.argv[5]), sys.argv[6])
ctl = os.path.join(build, "varnelctl")
figures = []


def wall(args):
    """Milliseconds per run of varnelctl ARGS: median and 95th percentile of the wall time, and
    the mean CPU time (user + system), which a busy machine disturbs less."""
    times = []
    before = os.times()
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([ctl] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        times.append((time.perf_counter() - start) * 1000)
    after = os.times()
    cpu = ((after.children_user - before.children_user) +
           (after.children_system - before.children_system)) * 1000 / runs
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.95)], cpu


def service_up():
    try:
        socket.create_connection(("127.0.0.1", port), 0.2).close()
        return True
    except OSError:
        return False


def report(name, args, state):
    median, p95, cpu = wall(args)
    print("%-22s service %-4s median %6.2f ms, 95th percentile %6.2f ms, CPU %5.2f ms"
          % ("varnelctl " + " ".join(args), state, median, p95, cpu))
    figures.append(("varnelctl %s, service %s" % (" ".join(args), state), median, "ms", "<20"))


assert not service_up()
report("--version", ["--version"], "down")
report("latest", ["latest"], "down")
report("list", ["list"], "down")
service = subprocess.Popen([os.path.join(build, "varnel")], cwd=os.path.join(tmp, "work"),
                           env=dict(os.environ, PATH=tmp + "/bin:" + os.environ["PATH"]),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
try:
    while not service_up():
        time.sleep(0.02)
    report("latest", ["latest"], "up")
    report("list", ["list"], "up")

    settle = 0.5
    delays = []
    for n in range(plugs):
        proc = subprocess.Popen([ctl, "wait", "--new", "--timeout", "10"], stdout=subprocess.PIPE,
                                text=True)
        # Its first scan done, it blocks in poll: what comes next is new to it.
        while "poll" not in open("/proc/%d/wchan" % proc.pid).read():
            time.sleep(0.002)
        name = "usbmodem9%03d1" % n
        start = time.perf_counter()
        open("/dev/cu." + name, "w").close()
        open("/dev/tty." + name, "w").close()
        ready, _, _ = select.select([proc.stdout], [], [], 5)
        line = proc.stdout.readline() if ready else ""
        delays.append((time.perf_counter() - start - settle) * 1000)
        proc.wait()
        assert line == "/dev/cu.%s\n" % name, line
        os.unlink("/dev/cu." + name)
        os.unlink("/dev/tty." + name)
    delays.sort()
    p95 = delays[int(len(delays) * 0.95)]
    print("wait --new, plug to line less the 500 ms settle, %d plugs: median %.1f ms, "
          "95th percentile %.1f ms, max %.1f ms (goal: 95th percentile under 100 ms)"
          % (plugs, statistics.median(delays), p95, delays[-1]))
    figures.append(("varnelctl wait --new, plug to line less settle, p95", p95, "ms", "<100"))
finally:
    service.terminate()
    service.wait()
if results:
    with open(results, "a") as out:
        for name, ours, unit, goal in figures:
            out.write("%s\t%.2f\t-\t%s\t%s\n" % (name, ours, unit, goal))
PY
INNER
SH
echo "load average while measured: $(cut -d' ' -f1-3 /proc/loadavg)"
