#!/usr/bin/env python3
"""merge-compile-commands.py DATABASE ENTRY...: puts the compile commands that
clang wrote with -MJ (one JSON object and a comma a file) into DATABASE,
replacing any earlier entry for the same output."""
import json
import sys


def main(database, entry_files):
    with open(database) as f:
        commands = json.load(f)
    entries = []
    for path in entry_files:
        with open(path) as f:
            entries.append(json.loads(f.read().strip().rstrip(",")))
    outputs = {(e["directory"], e["output"]) for e in entries}
    kept = [c for c in commands if (c["directory"], c.get("output")) not in outputs]
    with open(database, "w") as f:
        json.dump(kept + entries, f, indent=2)
        f.write("\n")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
