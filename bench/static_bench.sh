#!/bin/sh
# Measures static file serving with a Release build, side by side with nginx
# serving the same web root from its own loopback port:
#   1. a 4 KiB file: requests per second at 1 connection (wrk -t1 -c1) and at
#      64 connections (wrk -t2 -c64);
#   2. a 16 MiB file: transfer rate in MB/s at the same loads;
#   (goal for both: >= 0.9x nginx)
#   3. resident memory of the service while curl fetches a 1 GiB sparse file
#      (it must stay flat: file bodies are streamed, never held in memory).
# Both servers run in a private network namespace, nginx with one worker like
# the service's one thread, sendfile on. Needs root, unshare, wrk, curl, nginx.
# Usage: bench/static_bench.sh [BUILD_DIR]   (DURATION=5s by default)
# With BENCH_NO_BUILD=1 the varnel binary already in BUILD_DIR is used as is;
# with BENCH_RESULTS=FILE one tab-separated line per figure is appended to FILE
# (see bench/README.md).
set -eu

ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
bench_build_dir build-bench-static "$@"
DURATION=${DURATION:-5s}

bench_configure
bench_build_service

bench_fixture static
mkdir "$TMP/nginx"
chmod 755 "$TMP"  # nginx workers run unprivileged
head -c 4096 /dev/urandom >"$TMP/work/web/small.bin"
head -c 16777216 /dev/urandom >"$TMP/work/web/large.bin"
truncate -s 1G "$TMP/work/web/huge.bin"

in_network_namespace "$BUILD/varnel" "$TMP" "$DURATION" <<'SH'
set -eu
. "$BENCH_LIB"
BINARY=$1 TMP=$2 DURATION=$3
PORT=19527 NGINX_PORT=19529

start_service "$BINARY" "$TMP"
nginx_config "$TMP/nginx" $NGINX_PORT "root $TMP/work/web;"
start_nginx "$TMP/nginx" $NGINX_PORT
wait_port $PORT

for port in $PORT $NGINX_PORT; do
  for file in small.bin large.bin; do
    curl -sf -o "$TMP/check" "http://127.0.0.1:$port/$file"
    cmp -s "$TMP/check" "$TMP/work/web/$file" || { echo "port $port served $file wrongly" >&2; exit 1; }
  done
done

# "requests/s MB/s" of one wrk run.
run_wrk() {  # port file threads connections
  wrk -t"$3" -c"$4" -d"$DURATION" "http://127.0.0.1:$1/$2" >"$TMP/wrk.out"
  awk '/Requests\/sec/ {rps=$2}
       /Transfer\/sec/ {v=$2; u=v; sub(/[0-9.]+/, "", u); sub(/[A-Za-z]+$/, "", v);
                        m = (u == "GB") ? 1024 : (u == "MB") ? 1 : (u == "KB") ? 1/1024 : 1/1048576;
                        mbs = v * m}
       END {printf "%s %.1f\n", rps, mbs}' "$TMP/wrk.out"
}

: >"$TMP/results"
for file in small.bin large.bin; do
  for load in "1 1" "2 64"; do
    set -- $load
    t=$1 c=$2
    set -- $(run_wrk $PORT $file $t $c) $(run_wrk $NGINX_PORT $file $t $c)
    echo "$file $c $1 $2 $3 $4" >>"$TMP/results"
  done
done

rss() { awk '/^VmRSS:/ {print $2}' "/proc/$SERVICE/status"; }
RSS_BEFORE=$(rss)
curl -s -o /dev/null --limit-rate 400M "http://127.0.0.1:$PORT/huge.bin" &
CURL=$!
RSS_MAX=$RSS_BEFORE SAMPLES=0
while kill -0 $CURL 2>/dev/null; do
  r=$(rss); SAMPLES=$((SAMPLES + 1))
  [ "$r" -gt "$RSS_MAX" ] && RSS_MAX=$r
  sleep 0.1
done
wait $CURL
RSS_AFTER=$(rss)

echo
printf '%-10s %5s %14s %14s %7s\n' file conns varnel nginx ratio
while read -r file c ours_rps ours_mbs theirs_rps theirs_mbs; do
  if [ "$file" = small.bin ]; then
    printf '%-10s %5s %10s r/s %10s r/s %6sx\n' 4KiB "$c" "$ours_rps" "$theirs_rps" \
      "$(awk "BEGIN {printf \"%.2f\", $ours_rps / $theirs_rps}")"
    result "static 4 KiB req/s, $c conn" "$ours_rps" "$theirs_rps" req/s '>=0.9x'
  else
    printf '%-10s %5s %9s MB/s %9s MB/s %6sx\n' 16MiB "$c" "$ours_mbs" "$theirs_mbs" \
      "$(awk "BEGIN {printf \"%.2f\", $ours_mbs / $theirs_mbs}")"
    result "static 16 MiB MB/s, $c conn" "$ours_mbs" "$theirs_mbs" MB/s '>=0.9x'
  fi
done <"$TMP/results"
echo
echo "RSS while fetching a 1 GiB sparse file: before $RSS_BEFORE KiB, peak $RSS_MAX KiB" \
  "over $SAMPLES samples, after $RSS_AFTER KiB"
# The reference here is the service's own resident memory before the download.
result "RSS peak serving 1 GiB (vs before)" "$RSS_MAX" "$RSS_BEFORE" KiB -
show_service_stderr "$TMP"
SH
