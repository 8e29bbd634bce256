"""Many readers of a large state on /api/events: NODES fixture nodes (10,000 by default), then
FAST readers that take everything at once (18), SLOW ones at 2 MiB/s (5) and NEVER that do not
read until the end (5), while two boards come and go and another client asks for /api/health all
along (tests/blackbox/test_stream_readers.Crowd). Prints the service's resident memory with the
state made and sent to one reader (its base), its peak during the run and the growth, the health
requests that failed or were reset and the slowest, and the readers the service dropped. Goal:
growth within the client memory budget (64 MiB), no health request lost, no reader dropped.

Run through bench/stream_readers_bench.sh, which enters the namespaces and builds the binary.
"""

import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))

from test_node_facts import NodeService  # noqa: E402
from test_stream_readers import Crowd, base_memory, host_pid  # noqa: E402

NODES = int(os.environ.get("NODES", "10000"))
FAST = int(os.environ.get("FAST", "18"))
SLOW = int(os.environ.get("SLOW", "5"))
NEVER = int(os.environ.get("NEVER", "5"))


def main():
    svc = NodeService(dev_entries=["cu.usbserial-%05d" % i for i in range(NODES)]).start()
    try:
        pid = host_pid(svc)
        base = base_memory(pid, NODES)
        started = time.monotonic()
        crowd = Crowd(svc.dev, pid, FAST, SLOW, NEVER)
        elapsed = time.monotonic() - started
    finally:
        svc.stop()
    print("%d nodes, %d readers (%d fast, %d slow, %d never reading), %.1f s" % (
        NODES, FAST + SLOW + NEVER, FAST, SLOW, NEVER, elapsed))
    print("resident memory: base %.1f MiB, peak %.1f MiB, growth %.1f MiB (goal: under 64)" % (
        base / 1024, crowd.peak_kib / 1024, (crowd.peak_kib - base) / 1024))
    print("health: %d failed or reset, slowest %.3f s" % (
        len(crowd.health_failures), crowd.health_longest))
    print("readers dropped: %d; changes seen: %s; all at the newest state: %s" % (
        crowd.dropped, crowd.changes_seen, crowd.readers_at_newest and crowd.never_at_newest))


if __name__ == "__main__":
    main()
