#!/bin/sh
# Assembles the sources, runs the first with a runner and compares what it shows with the expected file: the
# standard output, then a line "exit N" with the exit status; lines "stderr: TEXT" of the expected file must each
# appear on the standard error.
#   run_program.sh RUNNER ASSEMBLER EXPECTED SOURCE... [-- ARGUMENT...]
set -u
runner=$1
assembler=$2
expected=$3
shift 3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
main=""
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    name=$(basename "$1" .ics)
    "$assembler" -o "$work/$name.int" "$1" || exit 1
    [ -n "$main" ] || main="$work/$name.int"
    shift
done
[ $# -gt 0 ] && shift
ZV_PROGRAM_PATH="$work" "$runner" "$main" "$@" >"$work/out" 2>"$work/err" </dev/null
echo "exit $?" >>"$work/out"
if ! grep -v '^stderr: ' "$expected" | diff -u - "$work/out"; then
    echo "--- standard error:"
    cat "$work/err"
    exit 1
fi
grep '^stderr: ' "$expected" | sed 's/^stderr: //' | while IFS= read -r line; do
    if ! grep -qF -- "$line" "$work/err"; then
        echo "not on the standard error: $line"
        cat "$work/err"
        exit 1
    fi
done || exit 1
exit 0
