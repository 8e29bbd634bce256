"""Plug to event: how long after a fixture node appears (or goes) a reader of /api/events has the
event that says so. Creates and removes one node PLUGS times each (100 by default), waiting for the
event each time, with a reader on one stream, and prints p50 and p95 of each. Goal: p95 under 20 ms.

Also churn: CHURN (1000) random creations, deletions and renames as fast as they go, then checks
that the last event equals a fresh listing of the directory, and reports the slowest /api/health
of another client meanwhile (goal: under 100 ms).

Run through bench/events_bench.sh, which enters the namespaces and builds the binary.
"""

import os
import random
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))

import sysfs_fixture  # noqa: E402
from harness import get  # noqa: E402
from test_identity import PLUGGED  # noqa: E402
from test_live_events import EventReader, paths  # noqa: E402
from test_node_facts import NodeService  # noqa: E402

PLUGS = int(os.environ.get("PLUGS", "100"))
CHURN = int(os.environ.get("CHURN", "1000"))


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


def identity_plugs():
    """Plug to event for a Linux board whose identity the event must carry: its sysfs entries,
    then its node, as the kernel makes them; the event counts once it names the device."""
    svc = NodeService(sys_tree=sysfs_fixture.BOARDS).start()
    reader = EventReader()
    try:
        reader.next_event()
        node = os.path.join(svc.dev, "ttyUSB9")
        sysfs_fixture.build(PLUGGED, {"sys": svc.sys, "dev": svc.dev})

        def identified(data):
            for n in (data.get("facts") or {}).get("nodes", []):
                if n["path"] == "/dev/ttyUSB9":
                    return (n["usb"] or {}).get("serial") == "0042"
            return False
        plugs = []
        for _ in range(PLUGS):
            started = time.perf_counter()
            open(node, "w").close()
            reader.until(identified)
            plugs.append((time.perf_counter() - started) * 1000)
            os.unlink(node)
            reader.until(lambda d: "/dev/ttyUSB9" not in paths(d))
            time.sleep(0.02)
        print("plug with identity to event: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%d; 11 more "
              "ports in the fixture sysfs)" % (percentile(plugs, 50), percentile(plugs, 95),
                                               max(plugs), len(plugs)))
    finally:
        reader.close()
        svc.stop()


def main():
    svc = NodeService(dev_entries=["cu.usbserial-%d" % i for i in range(10)] + ["console"]).start()
    reader = EventReader()
    try:
        reader.next_event()
        node = os.path.join(svc.dev, "cu.usbmodem-bench")
        plugs, unplugs = [], []
        for _ in range(PLUGS):
            started = time.perf_counter()
            open(node, "w").close()
            reader.until(lambda d: "/dev/cu.usbmodem-bench" in paths(d))
            plugs.append((time.perf_counter() - started) * 1000)
            started = time.perf_counter()
            os.unlink(node)
            reader.until(lambda d: "/dev/cu.usbmodem-bench" not in paths(d))
            unplugs.append((time.perf_counter() - started) * 1000)
            # Past the follow-up rescans of this change, so each plug is measured alone.
            time.sleep(0.02)
        for name, values in (("plug", plugs), ("unplug", unplugs)):
            print("%-7s to event: p50 %.2f ms, p95 %.2f ms, max %.2f ms (%d)" % (
                name, percentile(values, 50), percentile(values, 95), max(values), len(values)))

        # Churn, with another client asking for health all along.
        slowest = [0.0]
        stop = threading.Event()

        def health():
            while not stop.is_set():
                started = time.perf_counter()
                get("/api/health")
                slowest[0] = max(slowest[0], (time.perf_counter() - started) * 1000)
                time.sleep(0.01)

        asker = threading.Thread(target=health)
        asker.start()
        names = set()
        rng = random.Random(1)
        started = time.perf_counter()
        for _ in range(CHURN):
            action = rng.random()
            if action < 0.5 or not names:
                name = "cu.churn-%d" % rng.randrange(200)
                open(os.path.join(svc.dev, name), "w").close()
                names.add(name)
            elif action < 0.8:
                name = rng.choice(sorted(names))
                os.unlink(os.path.join(svc.dev, name))
                names.discard(name)
            else:
                name = rng.choice(sorted(names))
                target = "cu.churn-%d" % rng.randrange(200)
                os.rename(os.path.join(svc.dev, name), os.path.join(svc.dev, target))
                names.discard(name)
                names.add(target)
        churned = (time.perf_counter() - started) * 1000
        want = sorted("/dev/" + n for n in os.listdir(svc.dev)
                      if n.startswith(("cu.", "tty.")))
        reader.until(lambda d: sorted(paths(d)) == want, timeout=5)
        stop.set()
        asker.join()
        print("churn: %d changes in %.0f ms; the last event equals a fresh listing (%d nodes); "
              "slowest health meanwhile %.1f ms" % (CHURN, churned, len(want), slowest[0]))
    finally:
        reader.close()
        svc.stop()


if __name__ == "__main__":
    main()
    identity_plugs()
