#!/bin/sh
# Builds one Release binary, runs the benchmarks against it and prints
# every figure beside nginx's (or the reference's) from the same run, with the
# ratio, the goal and whether it is met. Each script's own output is shown as
# it runs; the summary table comes last.
# Usage: bench/all.sh [BUILD_DIR]   (DURATION and ROUNDS are passed on)
# Exits non-zero if the build or any benchmark failed; missed goals are only
# reported, since the figures depend on how busy the machine is.
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build-bench-all}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac

echo "== build ($BUILD, Release)"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVARNEL_TESTS=OFF >/dev/null
cmake --build "$BUILD" --target varnel varnel_core varnelctl >"$BUILD/bench-build.log" 2>&1 ||
  { cat "$BUILD/bench-build.log" >&2; exit 1; }

RESULTS=$(mktemp /tmp/varnel-bench-results.XXXXXX)
trap 'rm -f "$RESULTS"' EXIT
FAILED=
for script in http_bench.sh static_bench.sh scan_bench.sh nodes_bench.sh ctl_bench.sh \
  sysfs_identity_bench.sh ioreg_parse_bench.sh; do
  echo
  echo "== $script"
  BENCH_NO_BUILD=1 BENCH_RESULTS=$RESULTS "$ROOT/bench/$script" "$BUILD" ||
    FAILED="$FAILED $script"
done

echo
echo "== summary: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')," \
  "$(date -u '+%Y-%m-%d %H:%M UTC'), load average $(cut -d' ' -f1-3 /proc/loadavg)," \
  "DURATION=${DURATION:-5s} ROUNDS=${ROUNDS:-3}"
python3 - "$RESULTS" <<'PY'
import sys

def number(text):
    try:
        return float(text)
    except ValueError:
        return None

rows = []
for line in open(sys.argv[1]):
    name, ours, ref, unit, goal = line.rstrip("\n").split("\t")
    a, b = number(ours), number(ref)
    ratio = "%.2fx" % (a / b) if a is not None and b else "-"
    met = "-"
    if goal.endswith("x") and goal[:2] in (">=", "<="):
        if ratio != "-":
            r, limit = a / b, float(goal[2:-1])
            met = "yes" if (r >= limit if goal[0] == ">" else r <= limit) else "NO"
    elif goal[:1] in "<>" and goal != "-" and a is not None:
        limit = float(goal[1:])
        met = "yes" if (a < limit if goal[0] == "<" else a > limit) else "NO"
    if goal[:1] == "<" and not goal.endswith("x"):
        goal += " " + unit
    rows.append((name, ours, ref, unit, ratio, goal, met))

head = ("figure", "varnel", "nginx/ref", "unit", "ratio", "goal", "met")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
for i, r in enumerate([head] + rows):
    print("  ".join(c.ljust(w) if j in (0, 3, 5, 6) else c.rjust(w)
                    for j, (c, w) in enumerate(zip(r, widths))).rstrip())
missed = [r[0] for r in rows if r[6] == "NO"]
print("goals: %d met, %d missed%s" % (sum(r[6] == "yes" for r in rows), len(missed),
                                      (": " + "; ".join(missed)) if missed else ""))
PY
if [ -n "$FAILED" ]; then
  echo "FAILED:$FAILED" >&2
  exit 1
fi
