"""The service under a low inotify watch limit, in a user namespace of its own (whose
/proc/sys/user/max_inotify_watches its root may lower): the nodes past the limit are said once
in the log, /api/nodes says holders may be missing, and a holder of an unwatched node still
reaches the stream, by the timed holder refresh.
"""

import json
import os
import shutil
import subprocess
import sys
import unittest

from harness import HERE, EventReader, NodeService, get, wait_for_port

WATCH_LIMIT = 8
NODES = ["%s.usbserial-%02d" % (kind, i) for i in range(10) for kind in ("cu", "tty")]


class LimitedService(NodeService):
    """A NodeService in a user namespace of its own whose inotify watches are few."""

    def start(self, wait=True):
        script = (
            'echo %d > /proc/sys/user/max_inotify_watches && '
            'mount --bind /dev/null "$1/null" && mount --rbind "$1" /dev && '
            'cd "$2" && shift 2 && exec "$@"' % WATCH_LIMIT
        )
        argv = ["unshare", "-U", "-r", "-p", "-f", "--mount-proc", "--", "sh", "-c", script, "sh",
                self.dev, self.work, sys.executable, os.path.join(HERE, "process_namespace.py"),
                os.environ["VARNEL_BINARY"]]
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True,
                                     env=dict(os.environ, PATH=self.path_env))
        self.proc.stdout.readline()
        if wait:
            wait_for_port(self.proc)
        return self


class WatchLimit(unittest.TestCase):
    def test_nodes_past_the_limit_are_said_and_their_holders_still_come(self):
        svc = LimitedService(dev_entries=NODES)
        svc.start()
        try:
            data = json.loads(get("/api/nodes").body)["data"]
            self.assertEqual(len(data["nodes"]), len(NODES))
            self.assertIs(data["holders_complete"], False, "holders may be missing")

            stream = EventReader()
            stream.next_event()
            # The last node in order: past the limit, its opens unseen.
            last = sorted(NODES)[-1]
            pid = svc.hold("screen", last)

            def held(state):
                for node in state["facts"]["nodes"]:
                    if node["path"] == "/dev/" + last:
                        return [h["pid"] for h in node["holders"]] == [pid]
                return False

            # By the timed holder refresh, every two seconds.
            _, state = stream.until(held, timeout=5)[-1]
            self.assertIs(state["facts"]["holders_complete"], False)
            stream.close()
        finally:
            svc.stop()
            shutil.rmtree(svc.tmp, ignore_errors=True)
        self.assertEqual(svc.exit_status, 0)
        said = [line for line in svc.stderr.splitlines() if "cannot be watched for opens" in line]
        self.assertEqual(len(said), 1, svc.stderr)
        self.assertIn("of %d nodes" % len(NODES), said[0])


if __name__ == "__main__":
    unittest.main()
