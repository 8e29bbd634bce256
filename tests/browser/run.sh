#!/bin/sh
# Runs the browser suite: the web interface in Debian's Chromium against the
# built service, all inside a private network namespace so that port 19527
# and the loopback device are ours alone; as an ordinary user, inside a user
# namespace of its own first (see ../namespaces.sh). Each service start then
# gets a private mount namespace of its own (see service.mjs).
# Usage: run.sh PATH-TO-VARNEL [TEST-NAME-PATTERN]
#   (or VARNEL_BINARY in the environment); a pattern runs only the tests whose
#   names match it (node --test-name-pattern).
# Exit status 77 means the suite was skipped because VARNEL_SKIP named it.
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../namespaces.sh"
skip_if_asked browser

binary=${1:-${VARNEL_BINARY:-}}
if [ -z "$binary" ] || [ ! -x "$binary" ]; then
  echo "usage: $0 PATH-TO-VARNEL [TEST-NAME-PATTERN] (got '${binary}')" >&2
  exit 2
fi
binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
pattern=${2:-}

chromium=${CHROMIUM:-/usr/bin/chromium}
[ -x "$chromium" ] ||
  missing browser "$chromium is missing (apt-get install chromium fonts-wqy-microhei)"
command -v node >/dev/null 2>&1 || missing browser "node is missing (apt-get install nodejs npm)"
# playwright-core is pinned to a release that still runs on Debian 12's Node 18.
node_major=$(node -p 'process.versions.node.split(".")[0]')
[ "$node_major" -ge 18 ] 2>/dev/null ||
  missing browser "node $(node --version) is too old: Node 18 or newer is needed" \
    "(Debian 12's nodejs)"
choose_network_namespace browser

if [ ! -d "$here/node_modules/playwright-core" ]; then
  command -v npm >/dev/null 2>&1 || missing browser "npm is missing (apt-get install npm)"
  (cd "$here" && npm ci --no-audit --no-fund --no-update-notifier) || exit 1
fi

# Node 18's test runner has no --test-concurrency; running the files one by one
# keeps two services from competing for the port on every version.
# web_modules.mjs lets Node 18 import web/*.js as the ES modules they are.
export VARNEL_BINARY="$binary" CHROMIUM="$chromium" VARNEL_TEST_PATTERN="$pattern"
exec $UNSHARE_NET -- sh -c '
  ip link set lo up && cd "$0" || exit 1
  status=0
  for file in *.test.mjs; do
    if [ -n "$VARNEL_TEST_PATTERN" ]; then
      # Only what ran is shown: a file none of whose tests match says
      # nothing, and the tests the pattern left out are not listed.
      out=$(mktemp)
      node --import ./web_modules.mjs --test --test-name-pattern="$VARNEL_TEST_PATTERN" \
        "$file" >"$out" 2>&1 || status=1
      if ! grep -Eq "^(# |ℹ )pass 0\$" "$out" || ! grep -Eq "^(# |ℹ )fail 0\$" "$out"; then
        awk -f ./only_what_ran.awk "$out"
      fi
      rm -f "$out"
    else
      node --import ./web_modules.mjs --test "$file" || status=1
    fi
  done
  exit $status' "$here"
