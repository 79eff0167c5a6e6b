#!/usr/bin/env bash
# Data files: dfload writes one file of each organisation through the data-file classes and the run-time's file
# handler; dfdump reads each back (the indexed one also in the order of an alternate key with duplicates) and
# shows a damaged header being refused; dfconvert converts files through the run-time's conversion program
# (organisation, key set, code set), and dfdump shows records field by field through a record-layout file.
set -euo pipefail
. "$(dirname "$0")/common.sh"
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
printf '0005Rome    Eve\n0005Rome    Again\n0006Oslo    Finn\n' |
    intended "dfload refuses the second record of key 0005" "$bin/dfload" --org idx --max 30 --key 0:4 more.dat

echo
echo "-- one byte of the header changed: the file is refused (status 9/41), never trusted"
cp customers.dat damaged.dat
cp customers.idx damaged.idx
printf '\x01' | dd of=damaged.dat bs=1 seek=17 conv=notrunc status=none
intended "dfdump refuses the damaged header" "$bin/dfdump" damaged.dat
echo
echo "-- the index of another file of the same shape put in place: the data file is the truth, so the index is"
echo "   refused for reading (status 9/41) rather than answer 'no record' for every key"
printf '0007Rome    Gina\n0008Oslo    Hal\n' | "$bin/dfload" --org idx --variable --min 4 --max 30 --key 0:4 --key 4:8:dup other.dat | sed "s/^/   /"
cp customers.dat mixed.dat
cp other.idx mixed.idx
intended "dfdump refuses the other file's index" "$bin/dfdump" mixed.dat
echo
echo "-- converting: the variable sequential file becomes an indexed file keyed on the first three letters of the name"
"$bin/dfconvert" --org idx --variable --min 15 --max 30 --key 12:3 customers.vsq by-name.dat | sed 's/^/   /'
"$bin/dfdump" by-name.dat | grep '^#' | sed 's/^/   /'
echo
echo "-- converting to fixed 20-byte EBCDIC records (code page 037): the first record in hex"
"$bin/dfconvert" --org seq --max 20 --ebcdic customers.dat customers.ebc | sed 's/^/   /'
od -An -tx1 -N20 customers.ebc | sed 's/^/   /'
echo
echo "-- a conversion that fails (a key past the end of short records) leaves no file behind"
intended "dfconvert stops at a record too short for the key" \
    "$bin/dfconvert" --org idx --variable --min 1 --max 30 --key 20:8 customers.vsq broken.dat
ls broken.dat 2>/dev/null || echo "   (no broken.dat)"
echo
echo "-- the customers through a record-layout file"
cat > customers.str <<'LAYOUT'
# Customer records: number, city, name.
layout CUSTOMER length 30 charset ascii any
  field CUST-NO  1  4 display 4
  field CITY     5  8 text
  field NAME    13 18 text
LAYOUT
sed 's/^/   | /' customers.str
"$bin/dfdump" --layouts customers.str --limit 2 customers.dat | sed -n '/^#/,$p' | sed 's/^/   /'
echo
echo "-- a record-layout file with a mistake is refused with its line"
printf 'layout CUSTOMER length 30 any\n  field CUST-NO 1 4 display 4\n  field NAME 13 20 text\n' > bad.str
intended "dfdump refuses the record-layout file" "$bin/dfdump" --layouts bad.str customers.dat
echo
echo "files:"
ls -l | sed 's/^/   /'
