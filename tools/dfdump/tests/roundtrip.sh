#!/usr/bin/env bash
# dfload writes one file of each organisation; dfdump reads each back in order (and by an alternate key).
set -euo pipefail
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
lines=$'0003carol   LON\n0001alice   NYC\n0002bob     LON'
fail() { echo "FAIL: $*"; exit 1; }

for entry in "line:--org line --max 20" "seqf:--org seq --max 20" "seqv:--org seq --variable --max 20" \
            "relf:--org rel --max 20" "relv:--org rel --variable --max 20" "idx:--org idx --max 20 --key 0:4 --key 12:3:dup"; do
    name=${entry%%:*}
    args=${entry#*:}
    # shellcheck disable=SC2086
    printf '%s\n' "$lines" | "$bin/dfload" $args "$name.dat" >/dev/null
    case $name in
        line) dump=$("$bin/dfdump" --org line --max 20 "$name.dat") ;;
        seqf) dump=$("$bin/dfdump" --org seq --max 20 "$name.dat") ;;
        relf) dump=$("$bin/dfdump" --org rel --max 20 "$name.dat") ;;
        *) dump=$("$bin/dfdump" "$name.dat") ;;
    esac
    grep -q '^3 records$' <<<"$dump" || fail "$name: $dump"
    if [ "$name" = idx ]; then
        order=$(grep '^#' <<<"$dump" | sed 's/.*: \(....\).*/\1/' | tr '\n' ' ')
        [ "$order" = "0001 0002 0003 " ] || fail "idx prime order: $order"
        order=$("$bin/dfdump" --key 1 idx.dat | grep '^#' | sed 's/.*: \(....\).*/\1/' | tr '\n' ' ')
        [ "$order" = "0003 0002 0001 " ] || fail "idx alternate order (duplicates in write order): $order"
    else
        first=$(grep '^#1 ' <<<"$dump" | sed 's/.*: \(....\).*/\1/')
        [ "$first" = 0003 ] || fail "$name first record: $first"
    fi
done
# A duplicate prime key is refused with its status, and the rest is written.
if printf '0001x\n0001y\n' | "$bin/dfload" --org idx --max 10 --key 0:4 dup.dat 2>err.txt; then fail "duplicate accepted"; fi
grep -q 'status 2/2' err.txt || fail "no duplicate status: $(cat err.txt)"
# A line longer than the maximum is refused and reported, never cut; the others are written.
if printf '0001short\n0002much-too-long\n' | "$bin/dfload" --org seq --max 10 long.dat 2>err.txt; then fail "long line accepted"; fi
grep -q 'line 2 refused, longer than 10 bytes' err.txt || fail "no long-line report: $(cat err.txt)"
grep -q '^1 record$' <<<"$("$bin/dfdump" --org seq --max 10 long.dat)" || fail "long.dat should hold one record"
# A damaged header is refused, not trusted.
printf 'ZVDF' | dd of=idx.dat bs=1 seek=0 conv=notrunc status=none
printf '\x07' | dd of=idx.dat bs=1 seek=16 conv=notrunc status=none
if "$bin/dfdump" idx.dat >out.txt 2>&1; then fail "damaged header accepted"; fi
grep -q '9/41' out.txt || fail "damaged header status: $(cat out.txt)"
echo "1 passed, 0 failed"
