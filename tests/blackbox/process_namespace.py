"""Runs as the first process of a private PID namespace (see test_node_facts.NodeService): starts
the service, then holder processes on request, so that the service sees these processes and no
others. Reads one command a line on stdin and answers one line on stdout:

    hold PROGRAM PATH [UID]   starts PROGRAM 1000 with PATH open as its stdin, as user and group
                              UID if given; answers its pid
    release PID               kills that holder and waits for it; answers "ok"
    crowd N                   starts a process with N more descriptors open (of /dev/null), which
                              every holder walk must read; answers its pid

The end of stdin ends the service, answering "exit STATUS", and every holder: they go with the
namespace's first process. The service's stderr is this process's.
Usage: process_namespace.py BINARY [SERVICE_UID]
"""

import subprocess
import sys

# Opens argv[1] descriptors, says so, and waits to be killed.
CROWD = """
import os, resource, sys, time
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
n = int(sys.argv[1]) if hard == resource.RLIM_INFINITY else min(int(sys.argv[1]), hard - 64)
resource.setrlimit(resource.RLIMIT_NOFILE, (n + 64, hard))
fds = [os.open("/dev/null", os.O_RDONLY) for _ in range(n)]
print("ok", flush=True)
time.sleep(1e6)
"""


def main():
    binary = sys.argv[1]
    argv = [binary]
    if len(sys.argv) > 2:
        uid = sys.argv[2]
        argv = ["setpriv", "--reuid", uid, "--regid", uid, "--clear-groups", binary]
    service = subprocess.Popen(argv, stdout=subprocess.DEVNULL)
    print(service.pid, flush=True)
    holders = {}
    for line in sys.stdin:
        words = line.split()
        if words[0] == "hold":
            # Of another user: its uid and gid, and no supplementary groups.
            user = {}
            if len(words) > 3:
                user = {"user": int(words[3]), "group": int(words[3]), "extra_groups": []}
            with open(words[2], "rb") as node:
                holder = subprocess.Popen([words[1], "1000"], stdin=node, **user)
            holders[holder.pid] = holder
            print(holder.pid, flush=True)
        elif words[0] == "crowd":
            crowd = subprocess.Popen([sys.executable, "-c", CROWD, words[1]],
                                     stdout=subprocess.PIPE, text=True)
            crowd.stdout.readline()
            holders[crowd.pid] = crowd
            print(crowd.pid, flush=True)
        elif words[0] == "release":
            holder = holders.pop(int(words[1]))
            holder.kill()
            holder.wait()
            print("ok", flush=True)
    service.terminate()
    print("exit %d" % service.wait(), flush=True)


if __name__ == "__main__":
    main()
