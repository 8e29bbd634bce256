#!/bin/sh
# Runs one black-box suite inside a private network namespace, so that port
# 19527 and the loopback device are ours alone. Each service start then gets a
# private mount namespace of its own (see harness.py).
# Usage: run.sh PYTHON MODULE...  Exit status 77 tells CTest the suite was skipped.
if [ "$(id -u)" != 0 ] || ! command -v unshare >/dev/null 2>&1; then
  echo "black-box suites need root and unshare; skipped" >&2
  exit 77
fi
if ! unshare -n true 2>/dev/null; then
  echo "this machine does not allow network namespaces; skipped" >&2
  exit 77
fi
exec unshare -n -- sh -c 'ip link set lo up && exec "$0" -m unittest -v "$@"' "$@"
