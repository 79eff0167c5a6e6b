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
# Records read only in part are marked and counted, not passed off as whole: lines longer than the maximum the
# file is read with, and a variable record torn off at the end.
printf 'short\n%s\nok\n' "$(printf 'x%.0s' $(seq 30))" >long.txt
dump=$("$bin/dfdump" --org line --max 10 long.txt)
grep -q '^1 of them not whole (status 04)$' <<<"$dump" || fail "cut line not counted: $dump"
grep -q '^3 records$' <<<"$dump" || fail "cut line file: $dump"
out=$("$bin/dfconvert" --in-org line --in-max 10 --org seq --variable --min 1 --max 10 long.txt long.vsq)
grep -q '^1 record(s) of the input could not be read whole' <<<"$out" || fail "dfconvert cut count: $out"
truncate -s -3 seqv.dat
dump=$("$bin/dfdump" seqv.dat)
grep -q '^3 records$' <<<"$dump" && grep -q '^1 of them not whole' <<<"$dump" || fail "torn record: $dump"
# A damaged header is refused, not trusted.
printf 'ZVDF' | dd of=idx.dat bs=1 seek=0 conv=notrunc status=none
printf '\x07' | dd of=idx.dat bs=1 seek=16 conv=notrunc status=none
if "$bin/dfdump" idx.dat >out.txt 2>&1; then fail "damaged header accepted"; fi
grep -q '9/41' out.txt || fail "damaged header status: $(cat out.txt)"
# dfconvert: a line-sequential file becomes an indexed one with a new key, through CONVSUB2; the duplicate is
# rejected and counted; the indexed file converts back to EBCDIC fixed records.
printf '0002bob\n0001alice\n0002again\n' >in.txt
out=$("$bin/dfconvert" --in-org line --in-max 20 --org idx --variable --min 4 --max 20 --key 0:4 in.txt conv.dat)
grep -q 'records read 3, written 2, duplicates rejected 1' <<<"$out" || fail "dfconvert counts: $out"
order=$("$bin/dfdump" conv.dat | grep '^#' | sed 's/.*: //' | tr '\n' ' ')
[ "$order" = "0001alice 0002bob " ] || fail "converted order: $order"
"$bin/dfconvert" --org seq --max 10 --ebcdic conv.dat conv.ebc >/dev/null || fail "to EBCDIC"
[ "$(head -c 4 conv.ebc | od -An -tx1 | tr -d ' ')" = "f0f0f0f1" ] || fail "EBCDIC digits: $(od -An -tx1 conv.ebc | head -1)"
# A failed conversion leaves no file: the key lies past a record's end.
if "$bin/dfconvert" --in-org line --in-max 20 --org idx --variable --min 1 --max 20 --key 6:4 in.txt bad.dat 2>err.txt >/dev/null; then
    fail "bad conversion succeeded"
fi
grep -q 'Error during write to new file' err.txt || fail "no write error: $(cat err.txt)"
[ ! -e bad.dat ] && [ -z "$(ls -A . | grep '^\.zvcv' || true)" ] || fail "a failed conversion left files"
# dfdump shows fields by a record layout, and a bad layout file is refused with its line.
printf 'layout PERSON length 20 any\n field NO 1 4 display 4\n field NAME 5 16 text\n' >p.str
"$bin/dfdump" --layouts p.str conv.dat | grep -q 'NAME *alice' || fail "no fields shown"
printf 'layout PERSON length 20 any\n field NO 1 40 display 4\n' >bad.str
if "$bin/dfdump" --layouts bad.str conv.dat 2>err.txt >/dev/null; then fail "bad layout accepted"; fi
grep -q 'line 2: field NO ends at byte 40' err.txt || fail "bad layout message: $(cat err.txt)"
echo "1 passed, 0 failed"
