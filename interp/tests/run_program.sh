#!/bin/sh
# Assembles the sources, runs the first with a runner and compares what it shows with the expected file: the
# standard output, then a line "exit N" with the exit status; lines "stderr: TEXT" of the expected file must each
# appear on the standard error.
#   run_program.sh [-r SWITCHES] [-e SWITCHES] RUNNER ASSEMBLER EXPECTED SOURCE... [-- ARGUMENT...]
# -r passes the run-time's switches to the runner after --runtime; -e sets them in ZV_RUNTIME.
set -u
runtime_args=""
unset ZV_RUNTIME
while [ $# -gt 0 ]; do
    case $1 in
        -r) runtime_args=$2; shift 2 ;;
        -e) ZV_RUNTIME=$2; export ZV_RUNTIME; shift 2 ;;
        *) break ;;
    esac
done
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
# The program runs in a folder of its own (the work folder), so that files it makes do not meet another run's.
mkdir "$work/run" || exit 1
if [ -n "$runtime_args" ]; then
    (cd "$work/run" && ZV_PROGRAM_PATH="$work" "$runner" --runtime "$runtime_args" "$main" "$@" >"$work/out" 2>"$work/err" </dev/null)
else
    (cd "$work/run" && ZV_PROGRAM_PATH="$work" "$runner" "$main" "$@" >"$work/out" 2>"$work/err" </dev/null)
fi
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
