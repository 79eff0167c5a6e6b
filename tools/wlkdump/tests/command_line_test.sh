#!/usr/bin/env bash
# wlkdump's command line: --help prints the usage and succeeds, no argument is a usage error (2), a file that
# cannot be read or a folder fails (1) and names the file and the cause.
set -u
wlkdump=$1
fail=0
check() {  # description, expected exit code, actual exit code
    if [ "$2" != "$3" ]; then echo "FAIL: $1: exit $3, expected $2"; fail=1; fi
}

out=$("$wlkdump" --help); rc=$?
check "--help" 0 "$rc"
grep -q "^usage: wlkdump FILE" <<<"$out" || { echo "FAIL: --help printed no usage"; fail=1; }

"$wlkdump" >/dev/null 2>&1; check "no argument" 2 $?

err=$("$wlkdump" /nonexistent/zv-trace.trc 2>&1 >/dev/null); rc=$?
check "missing file" 1 "$rc"
grep -q '/nonexistent/zv-trace.trc' <<<"$err" || { echo "FAIL: the error does not name the file: $err"; fail=1; }

# A folder is named as one, with exit 1, not an abort.
dir=$(mktemp -d); trap 'rm -rf "$dir"' EXIT
err=$("$wlkdump" "$dir" 2>&1 >/dev/null); rc=$?
check "a folder" 1 "$rc"
grep -q "$dir: a folder, not a trace or data file" <<<"$err" || { echo "FAIL: a folder: $err"; fail=1; }

[ "$fail" -eq 0 ] && echo "wlkdump command line: all cases passed"
exit "$fail"
