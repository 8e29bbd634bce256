"""Fifty thousand serial nodes: every one watched for opens from the start, and a plug and an
unplug among them cost the loop a merge of two sorted lists, so another client's health request
is answered meanwhile as if nothing happened.
"""

import os
import time
import unittest

import harness
from harness import HealthWatcher, Service, get

NODES = 50000


class ManyNodes(unittest.TestCase):
    def test_a_plug_among_fifty_thousand_nodes_holds_nobody(self):
        svc = Service()
        for i in range(NODES):
            open(os.path.join(svc.dev, "cu.n%05d" % i), "w").close()
        with svc:
            self.assertEqual(get("/api/health").status, 200)
            time.sleep(0.5)
            with HealthWatcher() as watcher:
                for name in ("cu.plugged", "tty.plugged"):
                    open(os.path.join(svc.dev, name), "w").close()
                time.sleep(1.5)
                for name in ("cu.plugged", "tty.plugged"):
                    os.unlink(os.path.join(svc.dev, name))
                time.sleep(1.5)
            self.assertEqual(watcher.failures, [])
            if not harness.sanitized():
                self.assertLess(watcher.longest, 0.1, "health waited %.3f s" % watcher.longest)
            # A holder of a node among them is known at once.
            node = os.path.join(svc.dev, "cu.n%05d" % (NODES - 1))
            with open(node) as held:
                body = get("/api/nodes").body
                self.assertIn(b'"path":"/dev/cu.n%05d","appeared_ms":' % (NODES - 1), body)
                self.assertIn(b'"holders":[{"pid":%d,' % os.getpid(), body)
            del held


if __name__ == "__main__":
    unittest.main()
