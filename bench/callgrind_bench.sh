#!/bin/sh
# Counts the instructions the service spends on one keep-alive request, under
# callgrind, so that two builds can be compared without the noise of a shared
# machine. For each binary and each endpoint (/api/health, a 4 KiB static
# file, /api/scan over a fixture /dev of 8 serial nodes among 40 entries) the
# service is started twice, answers LOW and then HIGH requests over one
# keep-alive connection and is stopped with SIGTERM; start-up and shutdown
# cancel out of (Ir at HIGH - Ir at LOW) / (HIGH - LOW).
# Needs root, unshare, valgrind and python3. Builds nothing.
# Usage: bench/callgrind_bench.sh VARNEL_BINARY...   (LOW=2000 HIGH=12000 by default;
# TARGETS="/api/health" measures only the targets named)
# With OUT_DIR=DIR each run's callgrind file is kept there, named by the
# binary's place among the arguments, the target and the count, for
# callgrind_annotate: subtract the LOW file's functions from the HIGH one's.
set -eu

[ $# -gt 0 ] || { echo "usage: $0 VARNEL_BINARY..." >&2; exit 2; }
ROOT=$(cd "$(dirname "$0")/.." && pwd)
. "$ROOT/bench/lib.sh"
LOW=${LOW:-2000}
# The service starts from the fixture's directory: the binaries' paths are
# made absolute here.
for binary in "$@"; do
  case $binary in /*) ;; *) binary=$(pwd)/$binary ;; esac
  [ -x "$binary" ] || { echo "not an executable: $binary" >&2; exit 2; }
  set -- "$@" "$binary"
  shift
done
HIGH=${HIGH:-12000}

bench_fixture callgrind
head -c 4096 /dev/urandom >"$TMP/work/web/small.bin"
for name in cu.Bluetooth-Incoming-Port cu.usbserial-1420 cu.usbmodem14101 cu.wchusbserial1410 \
  tty.Bluetooth-Incoming-Port tty.usbserial-1420 tty.usbmodem14101 tty.wchusbserial1410; do
  : >"$TMP/dev/$name"
done
i=0
while [ $i -lt 32 ]; do : >"$TMP/dev/ttys$(printf %03d $i)"; i=$((i + 1)); done

cat >"$TMP/client.py" <<'PY'
"""Waits for the port, then asks for TARGET COUNT times over one connection,
reading each reply whole (Content-Length or chunked) before the next."""
import socket, sys, time

target, count = sys.argv[1], int(sys.argv[2])
deadline = time.monotonic() + 120
while True:
    try:
        sock = socket.create_connection(("127.0.0.1", 19527), 1)
        break
    except OSError:
        if time.monotonic() > deadline:
            sys.exit("port 19527 never opened")
        time.sleep(0.2)
sock.settimeout(60)
request = ("GET %s HTTP/1.1\r\nHost: localhost\r\n\r\n" % target).encode()
buffer = b""

def fill():
    global buffer
    chunk = sock.recv(65536)
    if not chunk:
        sys.exit("the service closed the connection")
    buffer += chunk

def take_line():
    global buffer
    while b"\r\n" not in buffer:
        fill()
    line, buffer = buffer.split(b"\r\n", 1)
    return line

def take(n):
    global buffer
    while len(buffer) < n:
        fill()
    buffer = buffer[n:]

for _ in range(count):
    sock.sendall(request)
    while b"\r\n\r\n" not in buffer:
        fill()
    head, buffer = buffer.split(b"\r\n\r\n", 1)
    lines = head.split(b"\r\n")
    if not lines[0].startswith(b"HTTP/1.1 200"):
        sys.exit("unexpected reply: %r" % lines[0])
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        fields[name.strip().lower()] = value.strip().lower()
    if fields.get(b"transfer-encoding") == b"chunked":
        while True:
            size = int(take_line().split(b";")[0], 16)
            take(size + 2)
            if size == 0:
                break
    else:
        take(int(fields[b"content-length"]))
sock.close()
PY

[ -z "${OUT_DIR:-}" ] || { mkdir -p "$OUT_DIR"; OUT_DIR=$(cd "$OUT_DIR" && pwd); }
in_network_namespace "$TMP" "$LOW" "$HIGH" "${OUT_DIR:-}" "$@" <<'SH'
set -eu
TMP=$1 LOW=$2 HIGH=$3 OUT_DIR=$4
shift 4

run() {  # binary target count -> total Ir
  out=$TMP/callgrind.out
  rm -f "$out"
  unshare -m -- sh -c 'mount --bind /dev/null "$1/dev/null" && mount --rbind "$1/dev" /dev &&
    cd "$1/work" && PATH="$1/bin:$PATH" exec valgrind -q --tool=callgrind \
      --callgrind-out-file="$3" "$2" >/dev/null 2>"$1/service.err"' sh "$TMP" "$1" "$out" &
  pid=$!
  if ! python3 "$TMP/client.py" "$2" "$3"; then
    kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
    cat "$TMP/service.err" >&2; exit 1
  fi
  kill -TERM "$pid"
  wait "$pid" || true
  [ -z "$OUT_DIR" ] || cp "$out" "$OUT_DIR/$place$(echo "$2" | tr / -).$3.out"
  awk '/^(summary|totals):/ {print $2; exit}' "$out"
}

printf '%-40s %-14s %14s %14s %10s\n' binary target "Ir at $LOW" "Ir at $HIGH" "Ir/request"
place=0
for binary in "$@"; do
  place=$((place + 1))
  for target in ${TARGETS:-/api/health /small.bin /api/scan}; do
    low=$(run "$binary" "$target" "$LOW")
    high=$(run "$binary" "$target" "$HIGH")
    printf '%-40s %-14s %14s %14s %10s\n' "$binary" "$target" "$low" "$high" \
      "$(awk "BEGIN {printf \"%.0f\", ($high - $low) / ($HIGH - $LOW)}")"
  done
done
SH
