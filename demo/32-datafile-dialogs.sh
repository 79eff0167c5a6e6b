#!/usr/bin/env bash
# The data-file dialogs: a file of fixed 20-byte records without a header cannot be read until it is described;
# the convert plug-in shows the data-file library's File definition dialog for it, answered from a file (a
# record length that does not divide the file is refused first), and the new indexed file's keys are made in the
# library's Key Information dialog. dfdump then reads the headerless input as it was described and dumps the new
# file with its header and keys, also in the order of the alternate key.
set -euo pipefail
. "$(dirname "$0")/common.sh"
work="$ZV_DEMO_DIR/datafile-dialogs"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
bin="$ZV_BUILD/bin"
plugin="$ZV_BUILD/lib/libconvpane.so"

show() {
    echo
    echo "-- $*"
    "$@" | sed 's/^/   /'
}

echo "-- customers.seq: three fixed 20-byte records (number 4, city 8, name 8) and no header"
printf '%-20s%-20s%-20s' '0002London  Bob' '0001Paris   Ann' '0003London  Cy' >customers.seq
od -c customers.seq | head -2 | sed 's/^/   /'
echo "   dfdump without a description:"
intended "a file without a header needs its description" "$bin/dfdump" customers.seq

# The answers: the input (no header: the File definition dialog 4700 opens); 7 bytes a record is refused, 20 is
# taken; the new file is indexed, and its keys are made in the Key Information dialog 4708: the number as the
# primary key, the city as an alternate key that allows duplicates.
cat >answers.txt <<'ANSWERS'
dialog 3500
  set 3516 "customers.seq"
  enter
dialog 4700
  choose 4703 "Sequential - fixed length"
  set 4702 "7"
  click 4704
message ok "The file size is not a multiple of the record length."
dialog 4700
  set 4702 "20"
  click 4704
dialog 3500
  expect-text 3518 "Sequential"
  set 3522 "customers.dat"
  enter
  choose 3529 "Indexed Sequential"
  click 3524
dialog 4708
  expect-text 4712 "Insert &Key"
  click 4712
  set 4720 "0"
  set 4721 "4"
  click 4712
  set 4720 "4"
  set 4721 "8"
  click 4713
  tree 4709 "Alternate Key 2" "Component 1 (4,8)"
  expect-text 4712 "Insert &Component After"
  click 1
dialog 3500
  click 3532
dialog 3511
  run-timers
message ok "Data file convert complete."
dialog 3511
  click 3543
dialog 3500
  cancel
ANSWERS
echo
echo "-- workbench runs the Convert command with these answers:"
sed 's/^/   | /' answers.txt
show "$bin/workbench" --transcript --project "$work" --answers answers.txt "$plugin" 35600

show "$bin/dfdump" --org seq --max 20 customers.seq
show "$bin/dfdump" customers.dat
echo
echo "-- the new file in the order of its alternate key (the city; duplicates allowed)"
"$bin/dfdump" --key 1 customers.dat | grep -E '^(#|[0-9]+ records)' | sed 's/^/   /'
