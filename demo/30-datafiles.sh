#!/usr/bin/env bash
# Data files: dfload writes one file of each organisation through the data-file classes and the run-time's file
# handler; dfdump reads each back (the indexed one also in the order of an alternate key with duplicates) and
# shows a damaged header being refused.
set -euo pipefail
work="$ZV_DEMO_DIR/datafiles"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
bin="$ZV_BUILD/bin"

# Customer number (4), city (8), name.
customers=$'0003London  Carol\n0001New YorkAlice\n0004London  Dan\n0002Paris   Bob'

show() {
    echo
    echo "-- $*"
    "$@" | sed 's/^/   /'
}

echo "-- writing four customer records into one file of each organisation"
printf '%s\n' "$customers" | "$bin/dfload" --org line --max 30 customers.txt
printf '%s\n' "$customers" | "$bin/dfload" --org seq --max 30 customers.seq
printf '%s\n' "$customers" | "$bin/dfload" --org seq --variable --max 30 customers.vsq
printf '%s\n' "$customers" | "$bin/dfload" --org rel --max 30 customers.rel
printf '%s\n' "$customers" | "$bin/dfload" --org idx --variable --min 4 --max 30 --key 0:4 --key 4:8:dup customers.dat

show "$bin/dfdump" --org line --max 30 customers.txt
show "$bin/dfdump" --org seq --max 30 --limit 2 customers.seq
show "$bin/dfdump" customers.vsq
show "$bin/dfdump" --org rel --max 30 customers.rel
show "$bin/dfdump" customers.dat
echo
echo "-- the same file in the order of its alternate key (the city; duplicates in the order written)"
"$bin/dfdump" --key 1 customers.dat | grep -E '^(#|records)' | sed 's/^/   /'
show "$bin/dfdump" --hex --limit 1 customers.dat

echo
echo "-- a duplicate prime key is refused with status 2/2; the other records are kept"
printf '0005Rome    Eve\n0005Rome    Again\n0006Oslo    Finn\n' | "$bin/dfload" --org idx --max 30 --key 0:4 more.dat || true

echo
echo "-- one byte of the header changed: the file is refused (status 9/41), never trusted"
cp customers.dat damaged.dat
cp customers.idx damaged.idx
printf '\x01' | dd of=damaged.dat bs=1 seek=17 conv=notrunc status=none
"$bin/dfdump" damaged.dat || true
echo
echo "files:"
ls -l | sed 's/^/   /'
