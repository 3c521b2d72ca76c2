#!/usr/bin/env python3
"""held_calls.py hold|leave FOLDER HANGS: the calls a program makes on a card,
each in a process of its own, made on FOLDER (a folder of the mounted card
holding the free files ".F0" to ".F9" and "SUB") while the card hangs: the
file HANGS exists from after the calls' preparation on.

  hold   every call that reaches the card is still held a while later, while
         the stat of an entry the kernel read before and a read of the pages it
         holds answer at once; once HANGS is gone, each held call completes.
  leave  the card hangs and then leaves its contacts ("card.sh detach sd",
         which must return): every held call fails with EIO, and so does a
         later call on a file the program kept open; what was written and
         synced before the hang is for the caller to find on the card.

Prints "FAILED: ..." and exits 1 at the first check that fails; the bounds
are hang bounds, which only a call that never returns misses.
"""

import errno
import os
import subprocess
import sys
import time

# How long a held call must stay held; then how long the released ones may take.
HELD_SECONDS = 2.0
HANG_BOUND_SECONDS = 60.0
BEFORE = b"written before the hang"


def fail(what):
    print("FAILED: " + what)
    sys.exit(1)


class Card:
    """What the calls work on, prepared before the card hangs: open files, the
    entries the kernel has read and the pages it holds."""

    def __init__(self, folder):
        self.folder = folder
        self.path = lambda name: os.path.join(folder, name)
        self.names = os.listdir(folder)  # read the folder, but look no entry up
        self.cached = self.path(".F0")
        os.stat(self.cached)
        self.fd = os.open(self.cached, os.O_RDWR)
        os.pwrite(self.fd, BEFORE, 0)
        os.fsync(self.fd)
        os.pread(self.fd, 4096, 0)  # its first page is now the kernel's
        self.size = os.fstat(self.fd).st_size
        self.folder_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
        for name in (".F1", ".F2", ".F3", ".F4", ".F5", ".F6", ".F7", "SUB"):
            os.stat(self.path(name))


# Each call as the program makes it, by what it does on the card.
def calls(card):
    p = card.path
    return {
        "open": lambda: os.close(os.open(p(".F1"), os.O_RDWR)),
        "create": lambda: os.close(os.open(p("NEW"), os.O_CREAT | os.O_WRONLY, 0o644)),
        "write": lambda: os.pwrite(card.fd, b"held write", 1 << 20),
        "read of pages not held": lambda: os.pread(card.fd, 4096, 4 << 20),
        "fsync": lambda: os.fsync(card.fd),
        "fsyncdir": lambda: os.fsync(card.folder_fd),
        "stat of an entry not read": lambda: os.stat(p(".F9")),
        "readdir": lambda: os.listdir(card.folder),
        "rename": lambda: os.rename(p(".F2"), p("NORM-TAKEN")),
        "unlink": lambda: os.unlink(p(".F3")),
        "mkdir": lambda: os.mkdir(p("MADE")),
        "rmdir": lambda: os.rmdir(p("SUB")),
        "truncate": lambda: os.truncate(p(".F4"), card.size),
        "utimens": lambda: os.utime(p(".F4")),
        "getxattr": lambda: os.getxattr(p(".F5"), "user.fat.attributes"),
        "setxattr": lambda: os.setxattr(p(".F6"), "user.fat.attributes", b"32"),
        "listxattr": lambda: os.listxattr(p(".F5")),
        "removexattr": lambda: os.removexattr(p(".F7"), "user.fat.attributes"),
        "statfs": lambda: os.statvfs(card.folder),
        "access": lambda: os.access(p(".F1"), os.W_OK),
    }


def answered_at_once(card):
    return {
        "stat of an entry read before": lambda: os.stat(card.cached),
        "read of pages held": lambda: os.pread(card.fd, 4096, 0),
        "close": lambda: os.close(os.dup(card.fd)),
    }


def start(call):
    """The call in a child process: a pipe that says "ok" or the error's name when it returns."""
    readable, writable = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(readable)
        try:
            call()
            result = "ok"
        except OSError as error:
            result = errno.errorcode.get(error.errno, str(error.errno))
        os.write(writable, result.encode())
        os._exit(0)
    os.close(writable)
    return pid, readable


def result(started, bound):
    """What the call answered within `bound` seconds; None while it is held."""
    pid, readable = started
    deadline = time.monotonic() + bound
    while True:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done:
            answer = os.read(readable, 64).decode()
            os.close(readable)
            return answer
        if time.monotonic() > deadline:
            return None
        time.sleep(0.01)


def hold(card, hangs):
    held = {name: start(call) for name, call in calls(card).items()}
    for name, call in answered_at_once(card).items():
        answer = result(start(call), HANG_BOUND_SECONDS)
        if answer != "ok":
            fail("%s, of the kernel's caches, answered %s while the card hangs" % (name, answer))
    time.sleep(HELD_SECONDS)
    for name, started in held.items():
        answer = result(started, 0)
        if answer is not None:
            fail("%s answered %s while the card hangs" % (name, answer))
    os.unlink(hangs)
    for name, started in held.items():
        answer = result(started, HANG_BOUND_SECONDS)
        if answer != "ok":
            fail("%s answered %s once the card answers again" % (name, answer))


def leave(card, hangs):
    held = {name: start(call) for name, call in calls(card).items() if name in ("write", "fsync", "rename", "open")}
    time.sleep(HELD_SECONDS)
    detach = subprocess.run([os.environ["DASHREC_SOURCE_DIR"] + "/host/card/card.sh", "detach", "sd"],
                            timeout=HANG_BOUND_SECONDS)
    if detach.returncode != 0:
        fail("card.sh detach sd of a hung card ended with %d" % detach.returncode)
    for name, started in held.items():
        answer = result(started, HANG_BOUND_SECONDS)
        if answer != "EIO":
            fail("%s held on a card that left answered %s" % (name, answer))
    try:
        os.pwrite(card.fd, b"later", 0)
        fail("a write on a card that left succeeded")
    except OSError as error:
        if error.errno != errno.EIO:
            fail("a write on a card that left failed with %s" % errno.errorcode.get(error.errno))
    os.unlink(hangs)


def main(action, folder, hangs):
    card = Card(folder)
    open(hangs, "w").close()
    {"hold": hold, "leave": leave}[action](card, hangs)


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("hold", "leave"):
        sys.stderr.write(__doc__)
        sys.exit(2)
    main(*sys.argv[1:])
