#!/usr/bin/env python3
"""boxwalk.py FILE...: walks each file's ISO BMFF boxes down through every
container: each box is of a known type, the boxes inside a container fill it
exactly, and the top-level boxes fill the file to its last byte. A recording
in a pre-allocated slot may end before the slot does: then a `free` box must
follow its own boxes and cover the rest. Prints each problem as "FILE: ..."
and exits 1 when there was any; with -v it prints the top-level boxes; with
--covered that free box must be there and cover an older recording's bytes,
not the zeros of a slot never written."""

import struct
import sys

# Boxes whose content is boxes; moov's, trak's and the rest as QuickTime and
# ISO BMFF lay them out (gmhd holds the text track's gmin and text).
CONTAINERS = {b"moov", b"trak", b"edts", b"mdia", b"minf", b"dinf", b"stbl", b"udta", b"gmhd", b"tref", b"tapt"}
# Containers whose boxes may be of any type: user data (QuickTime's "\xa9swr" and the like).
FREEFORM = {b"udta"}
# Boxes read as a whole: their content is fields and table entries.
LEAVES = {
    b"ftyp", b"free", b"skip", b"wide", b"mdat", b"uuid", b"mvhd", b"tkhd", b"elst", b"mdhd", b"hdlr", b"vmhd",
    b"smhd", b"nmhd", b"sthd", b"gmin", b"text", b"dref", b"stsd", b"stts", b"ctts", b"stss", b"stsc", b"stsz",
    b"stz2", b"stco", b"co64", b"sdtp", b"meta", b"clef", b"prof", b"enof", b"chap", b"iods", b"load", b"pasp",
    b"colr", b"clap", b"btrt", b"cslg", b"stps", b"sgpd", b"sbgp", b"subs",
}
TOP_LEVEL = {b"ftyp", b"moov", b"mdat", b"free", b"skip", b"wide", b"uuid"}


class Problem(Exception):
    pass


def boxes(f, start, end, where):
    """The boxes from start to end, (offset, size, type), filling it exactly."""
    offset = start
    while offset < end:
        if end - offset < 8:
            raise Problem("%d bytes at %d in %s are too few for a box" % (end - offset, offset, where))
        f.seek(offset)
        size, kind = struct.unpack(">I4s", f.read(8))
        header = 8
        if size == 1:
            if end - offset < 16:
                raise Problem("box at %d in %s: no room for its 64-bit size" % (offset, where))
            (size,) = struct.unpack(">Q", f.read(8))
            header = 16
        elif size == 0:
            size = end - offset
        if size < header or offset + size > end:
            raise Problem("box %r at %d in %s: size %d does not fit %d..%d" % (kind, offset, where, size, offset, end))
        yield offset, size, kind, header
        offset += size


def walk_inside(f, start, end, where, any_kind=False):
    for offset, size, kind, header in boxes(f, start, end, where):
        if kind in CONTAINERS:
            walk_inside(f, offset + header, offset + size, where + "/" + kind.decode("latin-1"), kind in FREEFORM)
        elif kind not in LEAVES and not any_kind:
            raise Problem("unknown box %r at %d in %s" % (kind, offset, where))


def walk(path, verbose=False, covered=False):
    """The problems of one file, an empty list when it is whole."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        top = []
        try:
            for offset, length, kind, header in boxes(f, 0, size, "the file"):
                if kind not in TOP_LEVEL:
                    raise Problem("unknown top-level box %r at %d" % (kind, offset))
                top.append((offset, length, kind))
                if kind in CONTAINERS:
                    walk_inside(f, offset + header, offset + length, kind.decode("latin-1"))
        except Problem as problem:
            return [str(problem)]
    if verbose:
        for offset, length, kind in top:
            print("%s: %10d %10d %s" % (path, offset, length, kind.decode("latin-1")))
    kinds = [kind for _, _, kind in top]
    problems = []
    for needed in (b"ftyp", b"moov", b"mdat"):
        if kinds.count(needed) != 1:
            problems.append("%d %r boxes" % (kinds.count(needed), needed))
    if not problems and kinds[0] != b"ftyp":
        problems.append("begins with %r" % kinds[0])
    # After the recording's own boxes (the later of moov and mdat) only the one box over the slot's tail.
    own = max(kinds.index(b"moov"), kinds.index(b"mdat")) if not problems else len(kinds)
    after = kinds[own + 1:]
    if after and after != [b"free"]:
        problems.append("past the recording: %s" % b" ".join(after).decode("latin-1"))
    if covered and not covers_older(path, top):
        problems.append("no older recording under its cover")
    return problems


def covers_older(path, top):
    """Whether the file's last box is a free box over an older recording's bytes."""
    if not top or top[-1][2] != b"free":
        return False
    with open(path, "rb") as f:
        f.seek(top[-1][0] + 16)
        return bool(f.read(65536).strip(b"\0"))


def main(args):
    verbose, covered = "-v" in args, "--covered" in args
    failed = False
    for path in (a for a in args if a not in ("-v", "--covered")):
        for problem in walk(path, verbose, covered):
            print("%s: %s" % (path, problem))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
