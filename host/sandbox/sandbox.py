#!/usr/bin/python3 -S
"""sandbox.py COMMAND [ARGS...]: the board's sandbox (board_sandbox.py).

Its work is a module, so that Python keeps it compiled: compiling it anew
took some 60 ms of CPU of every case. The compiled form is kept in the
build (DASHREC_BINARY_DIR), whatever PYTHONDONTWRITEBYTECODE says, or
nowhere: never in the tree."""

import os
import sys

build = os.environ.get("DASHREC_BINARY_DIR")
sys.dont_write_bytecode = not build
if build:
    sys.pycache_prefix = os.path.join(build, "pycache")
import board_sandbox  # noqa: E402

board_sandbox.end_as(board_sandbox.main(sys.argv[1:]))
