#!/bin/sh
# gtest-launcher.sh SANDBOX PROGRAM ARGS...: runs a case of a GoogleTest
# program in SANDBOX, but not the listing of its cases (--gtest_list_tests),
# which CTest asks of each program before its first run there: a listing runs
# no case and writes nothing, and a sandbox for each of fifty programs made
# CTest wait over a minute longer before the first case, on two busy cores.
for arg; do
    [ "$arg" != --gtest_list_tests ] || { shift; exec "$@"; }
done
exec "$@"
