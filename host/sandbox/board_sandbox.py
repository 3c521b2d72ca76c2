"""sandbox.py COMMAND [ARGS...]: runs COMMAND in a private mount namespace laid
out like the board: fresh /tmp, /mnt, /data and /app, a tmpfs /sys, a small
/dev with its own pty instance, the host shims first on PATH, and no right to
set the clock. Nothing the command does reaches the machine's own /tmp, /sys,
/dev or clock.

DASHREC_SANDBOX_ROOT=DIR keeps the sandbox's files in DIR (the caller's to
inspect and remove); otherwise a fresh folder is made and removed at the end.
DASHREC_SANDBOX_NETWORK=own gives it a network of its own with only loopback
up, so that the device's fixed ports are free to every test at once.
DASHREC_SANDBOX_MEMORY=1 keeps its folders in memory, for a command that
rewrites its files thousands of times (a fuzz target): nothing of them
outlives the run.
DASHREC_SANDBOX_DIR=DIR keeps the sandboxes' folders in DIR (/var/tmp), where
the start of each sweeps what dead ones left.
What the command reads of the machine stays where it is even under /tmp,
/mnt, /data or /app, which the sandbox makes fresh: the tree, the working
folder, the build (DASHREC_BINARY_DIR), the program's folder, every path it
is handed, and the paths DASHREC_SANDBOX_PATHS lists (colon-separated: what a
test knows from its build, as the captured NMEA logs).
Inside, DASHREC_HOST_DIR names a folder for the stand-ins' own state; the
executables in its exit.d run when the command has ended (the card's
write-back). There is no TMPDIR inside, as on the board: a caller's (Debian's
pam_tmpdir sets /tmp/user/UID) would name a folder that the fresh /tmp hides.
The sandbox ends as the command did: with its status, or on its signal, so
that a crash inside is seen as one.

A sandbox killed from outside (a test's time limit: SIGKILL to it and all it
started) ends as one that ended by itself: a keeper it left outside its
process tree ends what still runs inside, then runs the exit hooks and
removes its folders, so that a run killed there keeps what it recorded and
leaves nothing behind.

Every test case runs in a sandbox of its own, so the namespace is made with
system calls from this one process: a program started per mount would cost
more than most cases take. For the same reason it imports no more than it
uses, and ends without the interpreter's clean-up (see end_as).
"""

import ctypes
import fcntl
import os
import resource
import signal
import socket
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))

CLONE_NEWNS = 0x00020000
CLONE_NEWNET = 0x40000000
SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
CLONE_NEWUSER = 0x10000000
MS_RDONLY = 1
MS_REMOUNT = 32
MS_BIND = 4096
MS_REC = 16384
MS_PRIVATE = 1 << 18
MNT_DETACH = 2
# The real nodes a program needs; the rest of /dev is the sandbox's own.
DEVICE_NODES = ("null", "zero", "urandom", "random", "tty")
# Bound where the machine has them: the card stand-in serves its volumes through FUSE.
OPTIONAL_NODES = ("fuse",)
BOARD_FOLDERS = ("mnt", "data", "app", "tmp")  # tmp last: the staging folder may lie under the real /tmp
SERIAL_LINES = ("/dev/ttyS1", "/dev/ttyS4")
TOPOLOGY = "/sys/devices/system"
# Where each sandbox keeps its folders.
SANDBOXES = os.environ.get("DASHREC_SANDBOX_DIR", "/var/tmp")

libc = ctypes.CDLL(None, use_errno=True)


def checked(result, what):
    if result != 0:
        error = ctypes.get_errno()
        raise OSError(error, "%s: %s" % (what, os.strerror(error)))


def mount(source, target, kind=None, flags=0, options=None):
    encode = lambda text: text.encode() if text is not None else None
    checked(libc.mount(encode(source), encode(target), encode(kind), ctypes.c_ulong(flags), encode(options)),
            "mount %s on %s" % (source, target))


def bind(source, target):
    mount(source, target, flags=MS_BIND)


def bind_read_only(source, target):
    bind(source, target)
    # A user namespace may not clear the source's nosuid, nodev or noexec.
    kept = os.statvfs(source).f_flag & (os.ST_NOSUID | os.ST_NODEV | os.ST_NOEXEC)
    mount(None, target, flags=MS_BIND | MS_REMOUNT | MS_RDONLY | kept)


def detach(target):
    libc.umount2(target.encode(), MNT_DETACH)


# The mount namespace the sandbox was started in.
MACHINE_NAMESPACE = os.readlink("/proc/self/ns/mnt")


def enter_namespace(own_network):
    """A mount namespace of its own, through a user namespace when not root."""
    flags = CLONE_NEWNS | (CLONE_NEWNET if own_network else 0)
    if os.geteuid() == 0:
        checked(libc.unshare(flags), "unshare")
    else:
        uid, gid = os.geteuid(), os.getegid()
        checked(libc.unshare(CLONE_NEWUSER | flags), "unshare")
        for name, text in (("setgroups", "deny"), ("uid_map", "0 %d 1" % uid), ("gid_map", "0 %d 1" % gid)):
            with open("/proc/self/" + name, "w") as f:
                f.write(text)
    mount(None, "/", flags=MS_REC | MS_PRIVATE)
    if own_network:
        loopback_up()


def loopback_up():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH", b"lo", 0)
        flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS, request))[1]
        fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH", b"lo", flags | IFF_UP))


def make_dev(stage):
    """A tmpfs /dev with the few real nodes and a pty instance of its own."""
    real = os.path.join(stage, "dev")
    os.mkdir(real)
    bind("/dev", real)
    mount("devtmp", "/dev", "tmpfs", options="mode=0755")
    present = tuple(node for node in OPTIONAL_NODES if os.path.exists(os.path.join(real, node)))
    for node in DEVICE_NODES + present:
        open("/dev/" + node, "w").close()
        bind(os.path.join(real, node), "/dev/" + node)
    detach(real)
    for folder in ("/dev/pts", "/dev/shm"):
        os.mkdir(folder)
    mount("devpts", "/dev/pts", "devpts", options="newinstance,ptmxmode=0666")
    for link, target in (("ptmx", "pts/ptmx"), ("fd", "/proc/self/fd"), ("stdin", "/proc/self/fd/0"),
                         ("stdout", "/proc/self/fd/1"), ("stderr", "/proc/self/fd/2")):
        os.symlink(target, "/dev/" + link)
    mount("shm", "/dev/shm", "tmpfs", options="mode=1777")
    # Whoever plays the peer binds a pty slave over each.
    for line in SERIAL_LINES:
        open(line, "w").close()


def make_sys(stage):
    """A tmpfs /sys for the board simulator's nodes, with the machine's CPU
    and memory topology read-only: the host encoder's thread pools read it
    and complain at every encoder without it."""
    real = os.path.join(stage, "sys")
    os.mkdir(real)
    bind("/sys", real)
    mount("systmp", "/sys", "tmpfs")
    os.makedirs(TOPOLOGY)
    bind_read_only(real + TOPOLOGY[len("/sys"):], TOPOLOGY)
    detach(real)


def bind_fresh_keeping(root, stage, folder, keep_visible):
    """/FOLDER becomes the sandbox's own; the top folders or files of paths
    that must stay reachable under it (a tree cloned into /tmp) are bound back."""
    real = os.path.join(stage, folder)
    os.makedirs("/" + folder, exist_ok=True)
    os.mkdir(real)
    bind("/" + folder, real)
    bind(os.path.join(root, folder), "/" + folder)
    for path in keep_visible:
        if not path.startswith("/%s/" % folder):
            continue
        top = path[len(folder) + 2:].split("/")[0]
        point = "/%s/%s" % (folder, top)
        if os.path.lexists(point):
            continue
        if os.path.isdir(os.path.join(real, top)):
            os.makedirs(point)
        else:
            open(point, "w").close()
        bind(os.path.join(real, top), point)
    detach(real)


def which(program):
    """Where PATH finds PROGRAM, as the command's start will."""
    if "/" in program:
        return program
    for folder in os.environ.get("PATH", "").split(":"):
        path = os.path.join(folder or ".", program)
        if os.access(path, os.X_OK) and not os.path.isdir(path):
            return path
    return program


def reachable(command):
    """The machine's paths the command reads (see above), resolved."""
    program = which(command[0])
    paths = [TOP, os.getcwd(), os.environ.get("DASHREC_BINARY_DIR"), os.path.dirname(program)]
    paths += [argument for argument in command[1:] if os.path.isabs(argument)]
    paths += os.environ.get("DASHREC_SANDBOX_PATHS", "").split(":")
    return [os.path.realpath(path) for path in paths if path and os.path.exists(path)]


def lay_out(root, stage, command):
    for folder in ("tmp", "mnt", "data", "app", "host"):
        os.makedirs(os.path.join(root, folder), exist_ok=True)
    make_dev(stage)
    # Its own folders too, where a caller keeps them under /tmp.
    keep_visible = reachable(command) + [os.path.realpath(root)]
    make_sys(stage)
    for folder in BOARD_FOLDERS:
        bind_fresh_keeping(root, stage, folder, keep_visible)
    os.chmod(os.path.join(root, "tmp"), 0o1777)


def run_exit_hooks(root):
    hooks = os.path.join(root, "host", "exit.d")
    for hook in sorted(os.listdir(hooks)) if os.path.isdir(hooks) else []:
        path = os.path.join(hooks, hook)
        if os.access(path, os.X_OK):
            subprocess.call([path])


def run(command):
    # Setting the clock is refused to the command and all it starts.
    child = subprocess.Popen(["setpriv", "--bounding-set", "-sys_time", "--inh-caps", "-sys_time", "--"] + command)
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, lambda sig, frame: child.send_signal(sig))
    return child.wait()


def end_as(status):
    """Exits with the command's status, or dies of the signal that ended it
    (negative, as subprocess gives it); the command left its own core.
    Without the interpreter's clean-up, which took half a second of each
    sandbox on two busy cores."""
    if status >= 0:
        sys.stderr.flush()
        os._exit(status)
    number = -status
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
    if number != signal.SIGKILL:
        signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    sys.exit(128 + number)


def started(pid):
    """When process PID started (in clock ticks since boot), None when there
    is none or it has ended (a keeper's end waits for the machine's init)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return None if fields[0] in ("Z", "X") else int(fields[19])
    except (OSError, ValueError, IndexError):
        return None


def owner_mark(pid):
    """What names process PID in its folders' names: its id and start, which
    no later process shares."""
    return "%d-%d." % (pid, started(pid))


def sweep_dead_sandboxes():
    """What sandboxes killed with their keepers left (a SIGKILL to every
    process gives them no end): their folders, their cards' servers and loop
    devices, only of those whose owner, named in the folder's name, is gone. Sandboxes that start at once
    find the same dead ones: each sweeps only those it took over first, by
    renaming them to a name that makes it their owner, so that a sweep killed
    in turn leaves them to the next."""
    for name in os.listdir(SANDBOXES):
        kind, _, rest = name.partition(".")
        owner = rest.split(".")[0].split("-")
        if kind not in ("dashrec-sandbox", "dashrec-stage") or len(owner) != 2 or not all(n.isdigit() for n in owner):
            continue
        if started(int(owner[0])) == int(owner[1]):
            continue
        path = os.path.join(SANDBOXES, "%s.%s%s" % (kind, owner_mark(os.getpid()), rest))
        try:
            os.rename(os.path.join(SANDBOXES, name), path)
        except OSError:
            continue  # another sweep took it over
        if kind == "dashrec-sandbox":
            end_card_servers(path, os.path.join(SANDBOXES, name))
            release_loops(path)
            remove_tree(path)
        else:
            # Only empty mount points, which the dead namespace took with it.
            for folder in os.listdir(path) if os.path.isdir(path) else []:
                try:
                    os.rmdir(os.path.join(path, folder))
                except OSError:
                    pass
            try:
                os.rmdir(path)
            except OSError:
                pass


def end_card_servers(root, named):
    """The card's servers of its volumes and of its image (cardfs, a daemon
    outside the sandbox's process tree) that a dead sandbox's keeper did not
    end: each that still serves at a mount point of the sandbox, which was
    named NAMED."""
    for kind in ("volumes", "served"):
        folder = os.path.join(root, "host", "card", kind)
        for served in os.listdir(folder) if os.path.isdir(folder) else []:
            try:
                with open(os.path.join(folder, served, "cardfs.pid")) as f:
                    pid = int(f.read())
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    arguments = f.read().split(b"\0")
                if arguments[2].startswith(os.fsencode(named) + b"/"):
                    os.kill(pid, signal.SIGKILL)
            except (OSError, ValueError, IndexError):
                pass


LOOP_CLR_FD = 0x4C01
LOOP_GET_STATUS64 = 0x4C05


def release_loops(root):
    """The loop devices that the card stand-in attached in a dead sandbox (its
    records: "IMAGE OFFSET /dev/loopN DEVICE INODE", the last two naming the
    file the loop device lay on, which may have been served inside the dead
    sandbox), each only while it still lies on that very file."""
    records = os.path.join(root, "host", "card", "nodes")
    for record in os.listdir(records) if os.path.isdir(records) else []:
        try:
            with open(os.path.join(records, record)) as f:
                _, _, loop, held_device, held_inode = f.read().split()
            held = (int(held_device), int(held_inode))
            fd = os.open(loop, os.O_RDONLY)
        except (OSError, ValueError):
            continue
        try:
            status = fcntl.ioctl(fd, LOOP_GET_STATUS64, bytes(232))
            if struct.unpack_from("QQ", status) == held:
                fcntl.ioctl(fd, LOOP_CLR_FD)
        except OSError:
            pass
        finally:
            os.close(fd)


def namespace_members():
    """The other processes in this process's mount namespace, which must be
    the sandbox's own."""
    own = os.readlink("/proc/self/ns/mnt")
    if own == MACHINE_NAMESPACE:
        return []
    members = []
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) == os.getpid():
            continue
        try:
            if os.readlink("/proc/%s/ns/mnt" % name) == own:
                members.append(int(name))
        except OSError:
            pass  # gone, or another user's
    return members


# How long the keeper waits for what it killed to go: a process goes once the
# calls it waits in come back, and a card's calls come back as its server goes.
MEMBERS_GONE_SECONDS = 10


def end_members():
    """Kills what still runs in the sandbox, the card's servers among them,
    which left the process tree as daemons; what waited on them goes too."""
    for _ in range(MEMBERS_GONE_SECONDS * 10):
        members = namespace_members()
        if not members:
            return
        for pid in members:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass
        time.sleep(0.1)


def start_keeper():
    """A process outside the caller's process tree and process group that
    waits for the sandbox's end. A sandbox that ends by itself says so and
    the keeper goes; one killed says nothing, and the keeper ends it as it
    would have (see keep). Returns the pipe to the keeper and its id."""
    reader, writer = os.pipe()
    named_reader, named_writer = os.pipe()
    # The keeper's output, opened here: it shares the caller's mount
    # namespace, whose /dev the caller replaces next, and a keeper that ended
    # there left its sandbox to another's sweep.
    null = os.open(os.devnull, os.O_RDWR)
    first = os.fork()
    if first == 0:
        os.setsid()
        keeper = os.fork()
        if keeper == 0:
            keep(reader, null)
        # Named by its parent, so that the caller goes on without waiting
        # for the keeper to be run.
        os.write(named_writer, str(keeper).encode())
        os._exit(0)
    os.close(reader)
    os.close(null)
    os.close(named_writer)
    os.waitpid(first, 0)
    keeper = int(os.read(named_reader, 32))
    os.close(named_reader)
    return writer, keeper


def keep(reader, null):
    """The keeper: holds nothing of the caller's (its output would keep a
    test's output open), reads the sandbox's folders, then its end."""
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.closerange(3, reader)
    os.closerange(reader + 1, resource.getrlimit(resource.RLIMIT_NOFILE)[0])
    with os.fdopen(reader) as told:
        folders = told.readline().split("\0")
        ended = told.read()
    if len(folders) == 4 and ended != "ended":
        root, stage, keep_root, in_memory = folders
        try:
            end_members()
            end_sandbox(root, stage, keep_root == "1", in_memory == "1")
        except Exception:
            pass
    os._exit(0)


def enter_environment(root):
    os.environ["DASHREC_HOST_DIR"] = os.path.join(root, "host")
    os.environ.pop("TMPDIR", None)
    # The system's own programs before a user's version managers: a shim
    # that picks an interpreter per call costs seconds where the card
    # stand-in runs python3 for every mount.
    if not os.environ.get("PATH", "").startswith(os.path.join(TOP, "host", "bin") + ":"):
        os.environ["PATH"] = ":".join([os.path.join(TOP, "host", "bin"), "/usr/sbin", "/usr/bin", "/sbin", "/bin",
                                       os.environ.get("PATH", "")])


def end_sandbox(root, stage, keep, in_memory):
    enter_environment(root)
    run_exit_hooks(root)
    # The keeper may end a sandbox killed half-way through its end.
    for folder in os.listdir(stage) if os.path.isdir(stage) else []:
        detach(os.path.join(stage, folder))
        os.rmdir(os.path.join(stage, folder))
    if os.path.isdir(stage):
        os.rmdir(stage)
    # Detach the device folders first, so that nothing bound into them is reachable below root.
    for folder in BOARD_FOLDERS:
        detach("/" + folder)
    if in_memory:
        detach(root)
    if not keep:
        remove_tree(root)


def main(command):
    if not command:
        sys.stderr.write(__doc__)
        return 2
    enter_namespace(os.environ.get("DASHREC_SANDBOX_NETWORK") == "own")
    sweep_dead_sandboxes()
    keeper, keeper_pid = start_keeper()
    keep = "DASHREC_SANDBOX_ROOT" in os.environ
    # The keeper outlives the sandbox: its folders are the keeper's until it goes.
    mark = owner_mark(keeper_pid)
    root = os.environ.get("DASHREC_SANDBOX_ROOT") or make_folder("dashrec-sandbox." + mark)
    root = os.path.abspath(root)
    in_memory = os.environ.get("DASHREC_SANDBOX_MEMORY") == "1"
    if in_memory:
        mount("sandbox", root, "tmpfs", options="mode=0755")
    # Where the real folders are bound while the sandbox is laid out: kept apart
    # from root, and only ever removed with rmdir, so no clean-up can reach into them.
    stage = make_folder("dashrec-stage." + mark)
    os.write(keeper, ("\0".join((root, stage, "1" if keep else "0", "1" if in_memory else "0")) + "\n").encode())
    status = 1
    try:
        lay_out(root, stage, command)
        enter_environment(root)
        status = run(command)
    finally:
        end_sandbox(root, stage, keep, in_memory)
        os.write(keeper, b"ended")
    return status


def make_folder(prefix):
    """A new folder of SANDBOXES named PREFIX and a random end, only its owner's."""
    while True:
        path = os.path.join(SANDBOXES, prefix + os.urandom(6).hex())
        try:
            os.mkdir(path, 0o700)
            return path
        except FileExistsError:
            pass


def remove_tree(root):
    """Never across into another file system (a card's mount left behind)."""
    device = os.lstat(root).st_dev
    for folder, folders, files in os.walk(root, topdown=False):
        for name in files + folders:
            path = os.path.join(folder, name)
            try:
                if os.lstat(path).st_dev != device:
                    continue
                if os.path.isdir(path) and not os.path.islink(path):
                    os.rmdir(path)
                else:
                    os.unlink(path)
            except OSError:
                pass
    try:
        os.rmdir(root)
    except OSError:
        pass

