#!/bin/sh
# Runs the browser suite: the web interface in Debian's Chromium against the
# built service, all inside a private network namespace so that port 19527
# and the loopback device are ours alone. Each service start then gets a
# private mount namespace of its own (see service.mjs).
# Usage: run.sh PATH-TO-VARNEL   (or VARNEL_BINARY in the environment)
# Exit status 77 means the suite was skipped because this machine can't run it.
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:-${VARNEL_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "usage: $0 PATH-TO-VARNEL (got '${binary}')" >&2
  exit 2
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")

skip() {
  echo "browser suite skipped: $*" >&2
  exit 77
}
[ "$(id -u)" = 0 ] || skip "needs root"
command -v unshare >/dev/null 2>&1 || skip "unshare is missing"
unshare -n true 2>/dev/null || skip "this machine does not allow network namespaces"
command -v ip >/dev/null 2>&1 || skip "ip (iproute2) is missing"
chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] || skip "$chromium is missing (apt-get install chromium fonts-wqy-microhei)"
command -v node >/dev/null 2>&1 || skip "node is missing"
command -v npm >/dev/null 2>&1 || skip "npm is missing"

if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund) || exit 1
fi

export VARNEL_BINARY="$binary" CHROMIUM="$chromium"
exec unshare -n -- sh -c 'ip link set lo up && cd "$0" && exec node --test --test-concurrency=1 ports.test.mjs page.test.mjs' "$here"
