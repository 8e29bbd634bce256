"""A file system that stops answering, as a dead sshfs or NFS mount does: speaks the FUSE protocol
on /dev/fuse directly and serves a root directory holding one file, `held`. Once told to stall
(SIGUSR1), it never again answers a request about that file's name or attributes (LOOKUP,
GETATTR): a path into the mount hangs on the way, as on a dead mount, and so does a status call
on the file that asks the file system, by path or by descriptor. Everything else it answers at
once, so that a file opened before can still be held and closed.

Prints "ready" once mounted; runs until killed, which aborts the connection and fails what waits.
Usage: stalling_fuse.py MOUNTPOINT   (as root, or root of a user namespace)
"""

import ctypes
import os
import signal
import struct
import sys

ROOT, HELD = 1, 2
LOOKUP, FORGET, GETATTR, OPEN, RELEASE, FLUSH, INIT, INTERRUPT, DESTROY, BATCH_FORGET = (
    1, 2, 3, 14, 18, 25, 26, 36, 38, 42)
NO_REPLY = {FORGET, BATCH_FORGET, INTERRUPT}
ENOENT, ENOSYS = 2, 38
IN_HEADER = struct.Struct("<IIQQIIII")  # len, opcode, unique, nodeid, uid, gid, pid, padding


def attr(node):
    """fuse_attr: ino, size, blocks, a/m/ctime, their nsecs, mode, nlink, uid, gid, rdev,
    blksize, flags."""
    mode = 0o40755 if node == ROOT else 0o100644
    return struct.pack("<QQQQQQIIIIIIIIII", node, 0, 0, 0, 0, 0, 0, 0, 0, mode, 1, 0, 0, 0,
                       4096, 0)


def main():
    mountpoint = sys.argv[1]
    fd = os.open("/dev/fuse", os.O_RDWR)
    libc = ctypes.CDLL(None, use_errno=True)
    data = "fd=%d,rootmode=40000,user_id=0,group_id=0" % fd
    if libc.mount(b"varnel-stall", mountpoint.encode(), b"fuse", 0, data.encode()) != 0:
        sys.exit("mount: " + os.strerror(ctypes.get_errno()))
    stalled = []
    signal.signal(signal.SIGUSR1, lambda *_: stalled.append(True))
    print("ready", flush=True)
    while True:
        try:
            request = os.read(fd, 1 << 17)
        except OSError:
            return  # unmounted
        _, opcode, unique, node, *_ = IN_HEADER.unpack_from(request)
        body = request[IN_HEADER.size:]
        error, payload = 0, b""
        if opcode in NO_REPLY:
            continue
        if opcode == INIT:
            major, minor = struct.unpack_from("<II", body)
            # fuse_init_out of protocol 7.31: major, minor, max_readahead, flags,
            # max_background, congestion_threshold, max_write, time_gran, max_pages,
            # map_alignment, flags2, unused.
            payload = struct.pack("<IIIIHHIIHHI7I", 7, 31, 0, 0, 16, 12, 4096, 1, 1, 0, 0,
                                  *[0] * 7)
        elif opcode == LOOKUP:
            if body.rstrip(b"\0") != b"held" or node != ROOT:
                error = -ENOENT
            elif stalled:
                continue  # the mount has stopped answering
            else:
                # No caching of the entry or its attributes: every status call asks.
                payload = struct.pack("<QQQQII", HELD, 0, 0, 0, 0, 0) + attr(HELD)
        elif opcode == GETATTR:
            if node == HELD and stalled:
                continue  # the mount has stopped answering
            payload = struct.pack("<QII", 0, 0, 0) + attr(node)
        elif opcode == OPEN:
            payload = struct.pack("<QII", 0, 0, 0)
        elif opcode in (FLUSH, RELEASE):
            pass
        elif opcode == DESTROY:
            return
        else:
            error = -ENOSYS
        header = struct.pack("<IiQ", 16 + len(payload), error, unique)
        os.write(fd, header + payload)


if __name__ == "__main__":
    main()
