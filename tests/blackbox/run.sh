#!/bin/sh
# Runs one black-box suite inside a private network namespace, so that port
# 19527 and the loopback device are ours alone; as an ordinary user, inside a
# user namespace of its own first (see ../namespaces.sh). Each service start
# then gets a private mount namespace of its own (see harness.py), inside the
# suite's own, so that nothing a test mounts outlives the suite.
# Usage: run.sh PYTHON MODULE...
# Exit status 77 tells CTest the suite was skipped because VARNEL_SKIP named it.
. "$(dirname "$0")/../namespaces.sh"
skip_if_asked blackbox
choose_network_namespace blackbox
exec $UNSHARE_NET -m -- sh -c 'ip link set lo up && exec "$0" -m unittest -v "$@"' "$@"
