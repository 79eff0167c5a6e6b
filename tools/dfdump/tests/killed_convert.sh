#!/usr/bin/env bash
# A dfconvert killed in the middle of a conversion leaves its temporary files (.zvcv*) beside the target; the next
# conversion into that folder removes them, and never those of a conversion still running there.
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'kill -9 $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"
fail() { echo "FAIL: $*"; exit 1; }
mkdir out
seq -f '%08g-a-line-sequential-record' 1 100000 >big.txt
printf '0001a\n0002b\n' >small.txt
# The conversion is the background job itself (exec), so that $! is its process.
convert_big() { exec "$bin/dfconvert" --in-org line --in-max 40 --org idx --max 40 --key 0:8 big.txt "out/$1" >"$1.out" 2>&1; }
# Waits (for at most two minutes) until the folder holds a temporary data file that is not one of those named in
# $1 (the killed conversion's).
wait_for_new_temp() {
    local until=$((SECONDS + 120))
    while [ $SECONDS -lt $until ]; do
        for f in out/.zvcv*.dat; do
            [ -e "$f" ] && ! grep -qxF "$f" <<<"$1" && return 0
        done
        sleep 0.01
    done
    fail "no temporary file appeared"
}

convert_big killed.dat &
killed=$!
wait_for_new_temp ""
kill -9 $killed
wait $killed 2>/dev/null || true
left=$(for f in out/.zvcv*; do [ -e "$f" ] && echo "$f"; done)
[ -n "$left" ] || fail "the killed conversion left nothing to clean (it ended before the kill)"

# A conversion still running beside the next one keeps its temporary files and ends whole.
convert_big running.dat &
running=$!
wait_for_new_temp "$left"
"$bin/dfconvert" --in-org line --in-max 10 --org seq --max 10 small.txt out/small.dat >/dev/null || fail "small conversion"
for f in $left; do [ ! -e "$f" ] || fail "$f of the killed conversion is still there"; done
wait $running || fail "the running conversion failed: $(cat running.dat.out)"
grep -q 'records read 100000, written 100000' running.dat.out || fail "running conversion: $(cat running.dat.out)"
[ -z "$(find out -maxdepth 1 -name '.zvcv*')" ] || fail "temporary files left: $(ls -a out)"
[ ! -e out/killed.dat ] || fail "the killed conversion's target appeared"
echo ok
