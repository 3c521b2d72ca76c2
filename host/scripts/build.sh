#!/usr/bin/env bash
# build.sh PRESET | DIR [CMAKE ARGS...]: configures and builds the tree.
# PRESET is a workflow of CMakePresets.json: "run" (what the run starts) or
# "test" (everything), both in build/host, "asan" or "tsan". DIR (a path, with
# a slash) builds the host configuration into that folder with CMAKE ARGS.
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [[ $1 != */* ]]; then
    cd "$top"
    exec cmake --workflow --preset "$1"
fi
dir=$1
shift
mkdir -p "$dir"
cmake -S "$top" --preset host -B "$dir" "$@" > "$dir/configure.log" 2>&1 || { cat "$dir/configure.log"; exit 1; }
cmake --build "$dir"
