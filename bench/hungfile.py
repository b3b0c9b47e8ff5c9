#!/usr/bin/env python3
# A file on a hung network mount, for the benchmarks: mounts a FUSE file
# system of one regular file over FILE (which must exist), answers the
# kernel's set-up and then nothing at all, as a mount whose server has gone
# away: every stat, open or read of FILE waits. After SECONDS (or on SIGINT
# or SIGTERM) it lets go: the mount is taken away, so FILE is the old file
# again, and every call that waited fails with EIO.
# Root only (mount(2) with /dev/fuse); no libfuse needed.
#
#   bench/hungfile.py FILE SECONDS
import ctypes
import os
import signal
import struct
import sys
import threading
import time

FUSE_INIT = 26
MNT_DETACH = 2


def main():
    if len(sys.argv) != 3:
        print("usage: hungfile.py FILE SECONDS", file=sys.stderr)
        return 2
    target = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2])
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/dev/fuse", os.O_RDWR)
    opts = "fd=%d,rootmode=100644,user_id=0,group_id=0" % fd
    if libc.mount(b"hungfile", target.encode(), b"fuse", 0, opts.encode()) != 0:
        err = ctypes.get_errno()
        print("mount over %s failed: %s" % (target, os.strerror(err)), file=sys.stderr)
        return 1

    # The set-up: INIT answered; every later request is read and left
    # unanswered until the end, then failed.
    pending = []
    lock = threading.Lock()
    ending = threading.Event()

    def fail(unique):
        try:
            os.write(fd, struct.pack("<IiQ", 16, -5, unique))   # EIO
        except OSError:
            pass

    def serve():
        while True:
            try:
                req = os.read(fd, 1 << 20)
            except OSError:
                return
            length, opcode, unique = struct.unpack_from("<IIQ", req, 0)
            if opcode == FUSE_INIT:
                major, minor, readahead, flags = struct.unpack_from("<IIII", req, 40)
                body = struct.pack("<IIIIHHIIHHI", 7, min(minor, 31), readahead, 0, 16, 12,
                                   65536, 1, 0, 0, 0) + bytes(28)
                os.write(fd, struct.pack("<IiQ", 16 + len(body), 0, unique) + body)
            elif ending.is_set():
                fail(unique)
            else:
                with lock:
                    pending.append(unique)

    threading.Thread(target=serve, daemon=True).start()
    stop = threading.Event()
    signal.signal(signal.SIGINT, lambda *a: stop.set())
    signal.signal(signal.SIGTERM, lambda *a: stop.set())
    start = time.monotonic()
    print("hungfile: %s hangs from %.3f" % (target, time.time()), flush=True)
    stop.wait(seconds)
    libc.umount2(target.encode(), MNT_DETACH)
    ending.set()
    with lock:
        held = list(pending)
    for unique in held:
        fail(unique)
    print("hungfile: %s back at %.3f after %.1f s; %d calls had waited"
          % (target, time.time(), time.monotonic() - start, len(held)), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
