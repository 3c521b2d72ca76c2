#!/usr/bin/python3 -S
"""The host's stand-in for a mounted vfat volume (this kernel has none).

  volume.py materialise IMAGE OFFSET MOUNTPOINT STATE
      Lays the FAT volume found at byte OFFSET of IMAGE out in MOUNTPOINT: its
      folders, and its files with their sizes, contents (holes where the card
      holds zeros) and modification times, the FAT attribute byte of each in
      the extended attribute "user.fat.attributes". STATE records what was
      laid out. Ends with status 4, laying nothing out, when MOUNTPOINT keeps
      no user attributes (a tmpfs before Linux 6.6).

  volume.py freeze MOUNTPOINT STATE FROZEN
      What MOUNTPOINT holds now, kept in the folder FROZEN as the card keeps
      it when it leaves its contacts: every entry, and a copy of each file
      written since it was laid out. Whatever is done in MOUNTPOINT later
      never reaches the card.

  volume.py writeback IMAGE OFFSET MOUNTPOINT STATE [FROZEN]
      Writes what was done in MOUNTPOINT (or what FROZEN kept of it) back
      into the volume: deletions, new folders, renames and attributes through
      mtools, the data written into a file in place at that file's own
      clusters (never reallocated), new or resized files copied in with
      mtools, and the modification time of each file written to.

The volume is read here, FAT12/16/32 with long names. A laid-out file is
found on the card by its first cluster, as the kernel knows a file by where
it lies and not by the name it had: whatever renames came between, and
whatever an earlier write-back left, the file is moved from where it is now.
Every change of the metadata but a file's time stamp is left to mtools, so
the image stays a card that fsck.fat checks.

Every mount and umount starts this, on machines where each module a Python
program imports costs: it imports only what every action needs up front.
"""

import datetime
import errno
import json
import os
import struct
import sys
import time

ATTRIBUTE_XATTR = "user.fat.attributes"
CHUNK = 1 << 20
# Where a directory entry keeps its access date, modification time and date.
ACCESS_DATE_AT, TIME_AT, DATE_AT = 18, 22, 24
ATTRIBUTE_FLAGS = ((0x01, "r"), (0x02, "h"), (0x04, "s"), (0x20, "a"))
EPOCH_DAY = datetime.date(1970, 1, 1).toordinal()


class NotFat(Exception):
    pass


class NoAttributes(Exception):
    pass


class Volume:
    def __init__(self, image, offset):
        self.image = image
        self.offset = offset
        self.file = open(image, "rb")
        boot = self.read(0, 512)
        if len(boot) < 512 or boot[510:512] != b"\x55\xaa":
            raise NotFat("no boot sector")
        (self.sector, self.per_cluster, reserved, fats, root_entries, total16, _, fat16) = struct.unpack_from(
            "<HBHBHHBH", boot, 11)
        total32, fat32, self.root_cluster = struct.unpack_from("<II4xI", boot, 32)
        if self.sector not in (512, 1024, 2048, 4096) or self.per_cluster == 0 or fats == 0:
            raise NotFat("no FAT geometry")
        fat_sectors = fat16 or fat32
        total = total16 or total32
        root_sectors = (root_entries * 32 + self.sector - 1) // self.sector
        self.root_start = (reserved + fats * fat_sectors) * self.sector
        self.root_size = root_sectors * self.sector
        self.data_start = self.root_start + self.root_size
        self.clusters = (total * self.sector - self.data_start) // self.cluster_size()
        # A FAT32 boot sector leaves the 16-bit FAT size empty, whatever the cluster count.
        self.bits = 32 if fat16 == 0 else 12 if self.clusters < 4085 else 16
        if self.bits != 32:
            self.root_cluster = 0
        fat = self.read(reserved * self.sector, fat_sectors * self.sector)
        # Walked an entry at a time through every file's chain: indexed, not unpacked
        # (little-endian, as every machine the host build runs on).
        if self.bits == 12:
            self.fat = fat
        else:
            width = self.bits // 8
            self.fat = memoryview(fat)[:len(fat) // width * width].cast("I" if width == 4 else "H")

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.file.close()

    def cluster_size(self):
        return self.sector * self.per_cluster

    def read(self, at, length):
        self.file.seek(self.offset + at)
        return self.file.read(length)

    def fat12_entry(self, cluster):
        pair = struct.unpack_from("<H", self.fat, cluster * 3 // 2)[0]
        return pair >> 4 if cluster & 1 else pair & 0xFFF

    def chain(self, start):
        end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[self.bits]
        entries = (len(self.fat) - 1) * 2 // 3 if self.bits == 12 else len(self.fat)
        beyond = min(end, self.clusters + 2, entries)
        entry = self.fat12_entry if self.bits == 12 else self.fat.__getitem__
        mask = 0x0FFFFFFF if self.bits == 32 else 0xFFFF
        clusters = []
        cluster = start
        # A chain longer than the volume has clusters runs in a circle.
        for _ in range(self.clusters + 1):
            if not 2 <= cluster < beyond:
                break
            clusters.append(cluster)
            cluster = entry(cluster) & mask
        return clusters

    def cluster_offset(self, cluster):
        """Byte offset of a cluster in the image."""
        return self.offset + self.data_start + (cluster - 2) * self.cluster_size()

    def directory_pieces(self, cluster):
        """The directory's bytes, as (offset in the image, bytes) pieces."""
        if cluster == 0:
            return [(self.offset + self.root_start, self.read(self.root_start, self.root_size))]
        return [(self.cluster_offset(c), self.read(self.data_start + (c - 2) * self.cluster_size(),
                                                   self.cluster_size())) for c in self.chain(cluster)]

    def slots(self, cluster):
        """(offset in the image, 32 bytes) of each slot of a directory."""
        for piece_at, data in self.directory_pieces(cluster):
            for at in range(0, len(data) - 31, 32):
                yield piece_at + at, data[at:at + 32]

    def entries(self, cluster):
        """Each entry of a directory, as a dict of name, attribute, first
        (cluster), size, folder, at (the entry's offset in the image) and
        mtime (its modification time in seconds)."""
        long_parts = {}
        for slot_at, entry in self.slots(cluster):
            if entry[0] == 0:
                break
            if entry[0] == 0xE5:
                long_parts = {}
                continue
            attribute = entry[11]
            if attribute & 0x3F == 0x0F:
                part = entry[1:11] + entry[14:26] + entry[28:32]
                long_parts[entry[0] & 0x1F] = part.decode("utf-16-le", "replace")
                continue
            name = long_name(long_parts) or short_name(entry)
            long_parts = {}
            if attribute & 0x08 or name in (".", ".."):
                continue
            high = struct.unpack_from("<H", entry, 20)[0] if self.bits == 32 else 0
            first = high << 16 | struct.unpack_from("<H", entry, 26)[0]
            stamp, date = struct.unpack_from("<HH", entry, TIME_AT)
            yield {"name": name, "attribute": attribute, "first": first, "size": struct.unpack_from("<I", entry, 28)[0],
                   "folder": bool(attribute & 0x10), "at": slot_at, "mtime": seconds_of(date, stamp)}

    def walk(self, cluster=None, prefix=""):
        """Every folder and file below a directory, parents first: its
        entries, each with its path in place of its name."""
        for found in self.entries(self.root_cluster if cluster is None else cluster):
            found["path"] = prefix + found.pop("name")
            yield found
            if found["folder"]:
                yield from self.walk(found["first"], found["path"] + "/")

    def runs(self, first):
        """The file's clusters as [first cluster, count] runs."""
        runs = []
        for cluster in self.chain(first):
            if runs and runs[-1][0] + runs[-1][1] == cluster:
                runs[-1][1] += 1
            else:
                runs.append([cluster, 1])
        return runs


def utc_seconds(year, month, day, hour=0, minute=0, second=0):
    """Seconds since 1970 of a UTC moment, as calendar.timegm counts them: a
    day, hour or minute past its range runs on into the next (a damaged entry)."""
    days = datetime.date(year, month, 1).toordinal() - EPOCH_DAY + day - 1
    return ((days * 24 + hour) * 60 + minute) * 60 + second


def seconds_of(date, stamp):
    """A FAT date and time, which the kernel reads as UTC, in seconds; no date is 1980-01-01."""
    if date == 0:
        return utc_seconds(1980, 1, 1)
    year, month, day = 1980 + (date >> 9), min(max(date >> 5 & 15, 1), 12), max(date & 31, 1)
    return utc_seconds(year, month, day, stamp >> 11, stamp >> 5 & 63, (stamp & 31) * 2)


def fat_stamp(seconds):
    """The FAT (date, time) of a moment, as the kernel writes it: UTC, to two seconds."""
    t = time.gmtime(min(max(seconds, utc_seconds(1980, 1, 1)), utc_seconds(2107, 12, 31, 23, 59, 58)))
    return (t.tm_year - 1980) << 9 | t.tm_mon << 5 | t.tm_mday, t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec // 2


def long_name(parts):
    if not parts:
        return None
    text = "".join(parts[k] for k in sorted(parts))
    return text.split("\x00")[0]


def short_name(entry):
    base = entry[0:8]
    if base[0] == 0x05:
        base = b"\xe5" + base[1:]
    base = base.decode("cp437").rstrip()
    extension = entry[8:11].decode("cp437").rstrip()
    if entry[12] & 0x08:
        base = base.lower()
    if entry[12] & 0x10:
        extension = extension.lower()
    return base + "." + extension if extension else base


def data_extents(fd, start, length):
    """The (offset, length) pieces of a file region that hold data, holes skipped."""
    end = start + length
    at = start
    while at < end:
        try:
            data = os.lseek(fd, at, os.SEEK_DATA)
            hole = os.lseek(fd, data, os.SEEK_HOLE)
        except OSError as error:
            if error.errno == errno.ENXIO:
                return  # only a hole from here to the end of the file
            data, hole = at, end  # no hole information: all of it may be data
        if data >= end:
            return
        yield data, min(hole, end) - data
        at = min(hole, end)


def data_chunks(fd, start, length):
    """(offset, bytes) of the data in a file region, in chunks, holes skipped."""
    for data, size in data_extents(fd, start, length):
        done = 0
        while done < size:
            chunk = os.pread(fd, min(CHUNK, size - done), data + done)
            if not chunk:
                return
            yield data + done, chunk
            done += len(chunk)


def copy_range(source, source_at, target, target_at, length):
    """Copies bytes between descriptors, leaving holes where the source has only zeros."""
    for at, chunk in data_chunks(source, source_at, length):
        if chunk.count(0) != len(chunk):
            os.pwrite(target, chunk, target_at + at - source_at)


def attribute_of(path):
    try:
        return int(os.getxattr(path, ATTRIBUTE_XATTR))
    except (OSError, ValueError):
        return None


def materialise(image, offset, mount_point, state):
    os.makedirs(mount_point, exist_ok=True)
    try:
        os.setxattr(mount_point, "user.probe", b"1")
    except OSError as error:
        if error.errno == errno.EOPNOTSUPP:
            raise NoAttributes(mount_point)
        raise
    os.removexattr(mount_point, "user.probe")
    laid_out = []
    source = os.open(image, os.O_RDONLY)
    with Volume(image, offset) as volume:
        geometry = {"cluster_size": volume.cluster_size(), "cluster_2_at": volume.cluster_offset(2)}
        for found in volume.walk():
            target = os.path.join(mount_point, found["path"])
            runs = [] if found["folder"] else volume.runs(found["first"])
            if found["folder"]:
                os.makedirs(target, exist_ok=True)
            else:
                lay_out_file(source, volume, runs, found["size"], target)
            os.setxattr(target, ATTRIBUTE_XATTR, str(found["attribute"]).encode())
            laid_out.append(dict(found, runs=runs, inode=os.stat(target).st_ino))
    os.close(source)
    # After every file is in its folder: a new entry changes the folder's time.
    for entry in laid_out:
        entry["mtime_ns"] = entry["mtime"] * 1000000000
        os.utime(os.path.join(mount_point, entry["path"]), ns=(entry["mtime_ns"], entry["mtime_ns"]))
    with open(state, "w") as out:
        json.dump(dict(geometry, entries=laid_out), out)


def lay_out_file(source, volume, runs, size, target):
    fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    file_at = 0
    for cluster, count in runs:
        length = min(count * volume.cluster_size(), size - file_at)
        if length <= 0:
            break
        copy_range(source, volume.cluster_offset(cluster), fd, file_at, length)
        file_at += length
    os.ftruncate(fd, size)
    os.close(fd)


class Mtools:
    def __init__(self, image, offset):
        self.image = image
        self.drive = "%s@@%d" % (image, offset)
        self.env = dict(os.environ, MTOOLS_SKIP_CHECK="1")

    def run(self, program, *arguments):
        import subprocess  # only a write-back runs programs: the other actions start without it
        command = [program, "-i", self.drive] + list(arguments)
        # Never a question on a name clash to whoever's input this is.
        result = subprocess.run(command, env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        if result.returncode != 0:
            sys.stderr.write("volume.py: %s failed: %s" % (" ".join(command), result.stdout))
        return result.returncode == 0


def on_card(path):
    return "::/" + path


class Entry:
    """A folder or file of the mount point as the write-back takes it: data
    names where its bytes are read (the file itself, or its frozen copy)."""

    def __init__(self, path, folder, size, mtime_ns, attribute, data):
        self.path, self.folder, self.size, self.mtime_ns = path, folder, size, mtime_ns
        self.attribute, self.data = attribute, data

    def as_record(self):
        return dict(vars(self))


def current_entries(mount_point):
    """inode -> Entry of what is in the mount point now, parents first; an
    entry that goes while it is walked is left out."""
    found = {}
    for folder, folders, files in os.walk(mount_point):
        folders.sort()
        for name in sorted(folders) + sorted(files):
            full = os.path.join(folder, name)
            try:
                info = os.lstat(full)
            except FileNotFoundError:
                continue
            found[info.st_ino] = Entry(os.path.relpath(full, mount_point), name in folders, info.st_size,
                                       info.st_mtime_ns, attribute_of(full), full)
    return found


def settled_entries(mount_point, walks=10):
    """current_entries of a mount point still in use, through which no
    rename or deletion went: two walks in a row that find the same names."""
    entries = current_entries(mount_point)
    for _ in range(walks):
        again = current_entries(mount_point)
        if {i: e.path for i, e in again.items()} == {i: e.path for i, e in entries.items()}:
            return again
        entries = again
    return entries


def written_since_laid_out(entry, laid_out):
    return not entry.folder and (laid_out is None or (laid_out["size"], laid_out["mtime_ns"]) !=
                                 (entry.size, entry.mtime_ns))


def freeze(mount_point, state, frozen):
    """Only what was written since the volume was laid out is copied: the
    rest the card holds already, and the copy is made while the program goes
    on writing."""
    with open(state) as source:
        laid_out = {e["inode"]: e for e in json.load(source)["entries"]}
    os.makedirs(frozen, exist_ok=True)
    entries = settled_entries(mount_point)
    written = [(e.mtime_ns, inode) for inode, e in entries.items() if written_since_laid_out(e, laid_out.get(inode))]
    copies = {}
    # The files written last are copied last: those the program is writing
    # keep what they held as the copy ends, the moment the card has left.
    for _, inode in sorted(written):
        copies[inode] = freeze_data(entries[inode], os.path.join(frozen, str(inode)))
    for inode, entry in entries.items():
        entry.data = copies.get(inode)
    with open(os.path.join(frozen, "entries.json"), "w") as out:
        json.dump({str(inode): e.as_record() for inode, e in entries.items()}, out)


def freeze_data(entry, copy):
    """The file's bytes up to its size as it was listed, holes kept; None when it is gone."""
    try:
        source = os.open(entry.data, os.O_RDONLY)
    except FileNotFoundError:
        return None
    target = os.open(copy, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    for at, chunk in data_chunks(source, 0, entry.size):
        os.pwrite(target, chunk, at)
    os.ftruncate(target, entry.size)
    os.close(target)
    os.close(source)
    return copy


def frozen_entries(frozen):
    with open(os.path.join(frozen, "entries.json")) as source:
        return {int(inode): Entry(**record) for inode, record in json.load(source).items()}


class Card:
    """Where the laid-out entries are on the card now: a file or folder by its
    first cluster, which no rename changes; one without clusters by its path."""

    def __init__(self, image, offset):
        self.image = image
        self.offset = offset
        self.reread()

    def reread(self):
        with Volume(self.image, self.offset) as volume:
            self.entries = list(volume.walk())
        self.by_cluster = {e["first"]: e for e in self.entries if e["first"] >= 2}
        self.by_path = {e["path"]: e for e in self.entries}

    def find(self, laid_out):
        """The card's entry of a laid-out one; None when it is no longer there."""
        if laid_out["first"] >= 2:
            return self.by_cluster.get(laid_out["first"])
        return self.by_path.get(laid_out["path"])

    def path(self, laid_out):
        found = self.find(laid_out)
        return found["path"] if found is not None else None


def writeback(image, offset, mount_point, state, frozen=None):
    with open(state) as source:
        laid_out = json.load(source)
    mtools = Mtools(image, offset)
    card = Card(image, offset)
    now = frozen_entries(frozen) if frozen else current_entries(mount_point)
    # What was laid out and is on the card still, by inode; anything else is new.
    before = {e["inode"]: e for e in laid_out["entries"] if card.find(e) is not None}
    gone = [e for i, e in before.items() if i not in now]
    # Files first and folders last: a folder is empty once what was in it is deleted or moved out.
    delete(mtools, card, [e for e in gone if not e["folder"]])
    rename_all(mtools, card, before, now)
    delete(mtools, card, [e for e in gone if e["folder"]])
    written, ok = write_data(mtools, laid_out, before, now)
    set_attributes(mtools, before, now)
    stamp_written(image, offset, written)
    return ok


def delete(mtools, card, entries):
    """In one mtools call for the files and one for the folders: each call
    costs a process start, which a busy machine makes long."""
    card.reread()
    paths = [path for path in (card.path(e) for e in entries) if path is not None]
    files = [on_card(path) for path in paths if not card.by_path[path]["folder"]]
    # Deepest first, so a folder is empty when its turn comes.
    folders = [on_card(path) for path in sorted(paths, key=lambda p: -p.count("/")) if card.by_path[path]["folder"]]
    if files:
        mtools.run("mdel", *files)
    if folders:
        mtools.run("mrd", *folders)


def write_data(mtools, geometry, before, now):
    """Data written into a laid-out file goes to its own clusters; a new or
    resized file is copied in. The files written to, and whether all went in."""
    ok = True
    written = []
    image_fd = os.open(mtools.image, os.O_RDWR)
    for inode, entry in now.items():
        laid_out = before.get(inode)
        if not written_since_laid_out(entry, laid_out) or entry.data is None:
            continue
        if laid_out is not None and laid_out["size"] == entry.size:
            write_in_place(entry.data, laid_out["runs"], geometry, image_fd)
        else:
            if laid_out is not None:
                mtools.run("mdel", on_card(entry.path))
            ok &= mtools.run("mcopy", "-o", entry.data, on_card(entry.path))
        written.append(entry)
    os.fsync(image_fd)
    os.close(image_fd)
    return written, ok


def rename_all(mtools, card, before, now):
    """Folders renamed go to a temporary name first and then to their own,
    parents first, new ones among them, so that swaps and chains work; so
    does a file whose name a folder takes. The other files follow: each goes
    to its own name in one move once that name is free on the card (mtools
    renames an entry in its own slots where the new name fits them), and to
    a temporary name first only to break a circle of names, each wanted by
    another."""
    renamed = {inode for inode, entry in now.items() if inode in before and card.path(before[inode]) != entry.path}
    folders = {entry.path.casefold() for inode, entry in now.items()
               if entry.folder and (inode in renamed or inode not in before)}
    for inode in renamed:
        old = card.path(before[inode])
        if now[inode].folder or (old is not None and old.casefold() in folders):
            move(mtools, old, temporary(old, inode) if old else now[inode].path)
            if now[inode].folder:
                card.reread()  # a folder moved takes its contents' paths along
    card.reread()
    for inode, entry in now.items():
        if entry.folder and inode in renamed:
            move(mtools, card.path(before[inode]), entry.path)
            card.reread()
        elif entry.folder and inode not in before:
            mtools.run("mmd", on_card(entry.path))
    rename_files(mtools, card, before, {inode: now[inode] for inode in renamed if not now[inode].folder})


def rename_files(mtools, card, before, renamed):
    where = {inode: card.path(before[inode]) for inode in renamed}
    waiting = [inode for inode, entry in renamed.items() if where[inode] != entry.path]
    for inode in waiting:
        if where[inode] is None:
            move(mtools, None, renamed[inode].path)  # says it is gone
    waiting = [inode for inode in waiting if where[inode] is not None]
    # The card's names as FAT compares them.
    taken = {path.casefold() for path in card.by_path}
    stepped_aside = set()

    def move_to(inode, path):
        move(mtools, where[inode], path)
        taken.discard(where[inode].casefold())
        taken.add(path.casefold())
        where[inode] = path

    while waiting:
        free = [inode for inode in waiting if renamed[inode].path.casefold() not in taken]
        for inode in free:
            move_to(inode, renamed[inode].path)
        waiting = [inode for inode in waiting if inode not in free]
        if free or not waiting:
            continue
        circle = [inode for inode in waiting if inode not in stepped_aside]
        if not circle:
            # Held by a name that stays (one that differs only in case): mtools says so.
            for inode in waiting:
                move(mtools, where[inode], renamed[inode].path)
            return
        stepped_aside.add(circle[0])
        move_to(circle[0], temporary(where[circle[0]], circle[0]))


def move(mtools, old, new):
    if old is None:
        sys.stderr.write("volume.py: what becomes %s is no longer on the card\n" % new)
    else:
        mtools.run("mmove", on_card(old), on_card(new))


def temporary(path, inode):
    """As long as the name it stands in for, so that it takes the same directory
    slots and the final name lands where the recorder's layout expects it."""
    prefix = "~moving."
    width = max(len(os.path.basename(path)) - len(prefix), 1)
    return os.path.join(os.path.dirname(path), "%s%0*d" % (prefix, width, inode))


def set_attributes(mtools, before, now):
    """One mtools call for each change of flags, for every entry that takes it."""
    changes = {}
    for inode, entry in now.items():
        attribute = entry.attribute
        if attribute is None:
            continue
        laid_out = before.get(inode)
        # mcopy and mmd give a new file the archive bit, a new folder none.
        had = laid_out["attribute"] if laid_out is not None else (0x10 if entry.folder else 0x20)
        flags = tuple("%s%s" % ("+" if attribute & bit else "-", letter) for bit, letter in ATTRIBUTE_FLAGS
                      if (attribute ^ had) & bit)
        if flags:
            changes.setdefault(flags, []).append(on_card(entry.path))
    for flags, paths in changes.items():
        mtools.run("mattrib", *flags, *paths)


def stamp_written(image, offset, written):
    """Each file written to takes its modification time, on the clock the
    program set (the sandbox keeps it as an offset from the real one)."""
    if not written:
        return
    clock_offset = sandbox_clock_offset()
    with Volume(image, offset) as volume:
        at = {e["path"]: e["at"] for e in volume.walk()}
    with open(image, "r+b") as out:
        for entry in written:
            if entry.path not in at:
                continue
            date, stamp = fat_stamp(entry.mtime_ns / 1e9 + clock_offset)
            out.seek(at[entry.path] + ACCESS_DATE_AT)
            out.write(struct.pack("<H", date))
            out.seek(at[entry.path] + TIME_AT)
            out.write(struct.pack("<HH", stamp, date))


def sandbox_clock_offset():
    """Seconds the program's clock is ahead of the machine's (host/clock)."""
    try:
        with open(os.path.join(os.environ["DASHREC_HOST_DIR"], "clock_offset")) as source:
            return int(source.read().strip() or 0) / 1e6
    except (KeyError, OSError, ValueError):
        return 0


def write_in_place(path, runs, geometry, image_fd):
    """The file's written data, back into its own clusters."""
    cluster_size = geometry["cluster_size"]
    fd = os.open(path, os.O_RDONLY)
    file_at = 0
    for cluster, count in runs:
        cluster_at = geometry["cluster_2_at"] + (cluster - 2) * cluster_size
        for at, chunk in data_chunks(fd, file_at, count * cluster_size):
            os.pwrite(image_fd, chunk, cluster_at + at - file_at)
        file_at += count * cluster_size
    os.close(fd)


def main(arguments):
    action = arguments[0] if arguments else None
    if action == "freeze" and len(arguments) == 4:
        freeze(*arguments[1:])
        return 0
    if action not in ("materialise", "writeback") or not 5 <= len(arguments) <= (6 if action == "writeback" else 5):
        sys.stderr.write(__doc__)
        return 2
    image, offset, mount_point, state = arguments[1:5]
    try:
        if action == "materialise":
            materialise(image, int(offset), mount_point, state)
            return 0
        return 0 if writeback(image, int(offset), mount_point, state, *arguments[5:]) else 1
    except NotFat as error:
        sys.stderr.write("volume.py: %s at %s@%s: %s\n" % (action, image, offset, error))
        return 3
    except NoAttributes as error:
        sys.stderr.write("volume.py: %s keeps no user attributes\n" % error)
        return 4


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
