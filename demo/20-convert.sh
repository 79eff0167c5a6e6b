#!/usr/bin/env bash
# Convert: the workbench command loads the convert plug-in, which adds "&Convert..." under Tools > DataTools as
# command 35600; the command's dialogs are answered from a file, and the run-time's CONVSUB2 converts an indexed
# file batch by batch into a relative file with shorter records in EBCDIC, while the progress dialog counts.
set -euo pipefail
work="$ZV_DEMO_DIR/convert"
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

echo "-- an indexed file of customers (number 4, city 8, name), keyed on the number"
printf '0003London  Carol\n0001New YorkAlice\n0004London  Dan\n0002Paris   Bob\n' |
    "$bin/dfload" --org idx --variable --min 4 --max 30 --key 0:4 customers.dat | sed 's/^/   /'

# The answers: the input, the new file, a relative organisation of fixed 12-byte records, the character set
# converted to EBCDIC; the truncation warning accepted; the progress dialog run to its end; then Cancel.
cat >convert.txt <<'EOF'
dialog 3500
  set 3516 "customers.dat"
  enter
  expect-text 3518 "Indexed Sequential"
  set 3522 "customers.rel"
  enter
  choose 3529 "Relative"
  uncheck 3531
  set 3525 "12"
  check 3510
  expect-text 3521 "EBCDIC"
  click 3532
message ok "Records will be truncated."
dialog 3511
  run-timers
message ok "Data file convert complete."
dialog 3511
  expect-text 3541 "4"
  click 3543
dialog 3500
  cancel
EOF
echo
echo "-- workbench runs command 35600 of the plug-in with these answers:"
sed 's/^/   | /' convert.txt
show "$bin/workbench" --menus --transcript --project "$work" --answers convert.txt "$plugin" 35600

echo
echo "-- the new file: relative, fixed 12-byte records, in prime-key order, in EBCDIC (hex of the first)"
"$bin/dfdump" --org rel --max 12 customers.rel | grep -E '^(#|[0-9]+ records)' | sed 's/^/   /'
"$bin/dfdump" --org rel --max 12 --hex --limit 1 customers.rel | grep -E '^ *[0-9a-f]{4}|^#' | sed 's/^/   /' || true

echo
echo "-- naming the input itself as the new file is refused before anything is deleted"
cat >same.txt <<'EOF'
dialog 3500
  set 3516 "customers.dat"
  enter
  set 3522 "customers.dat"
  enter
message ok "The New file is the input file."
dialog 3500
  cancel
EOF
show "$bin/workbench" --answers same.txt "$plugin" 35600
"$bin/dfdump" customers.dat | grep -E '^[0-9]+ records' | sed 's/^/   still /'

echo
echo "-- the same name with another extension as an indexed file is refused too: its index would be customers.idx,"
echo "   the input's own index"
cat >index.txt <<'EOF'
dialog 3500
  set 3516 "customers.dat"
  enter
  set 3522 "customers.new"
  enter
  choose 3529 "Indexed Sequential"
  click 3532
message ok "The New file is the input file."
dialog 3500
  cancel
EOF
md5sum customers.dat customers.idx >before.md5
show "$bin/workbench" --answers index.txt "$plugin" 35600
md5sum -c --quiet before.md5 && echo "   customers.dat and customers.idx unchanged, byte for byte"
ls -A | grep -E '^\.zv|-wal$|-shm$|^customers\.new$' | sed 's/^/   left over: /' || true
"$bin/dfdump" customers.dat | grep -E '^[0-9]+ records' | sed 's/^/   still /'

echo
echo "-- an existing file that a conversion is to replace"
printf 'the archive of last year\n' |
    "$bin/dfload" --org seq --variable --min 1 --max 30 archive.dat | sed 's/^/   /'

echo
echo "-- replacing it is confirmed, then the conversion is stopped after one record: the old file is kept as it was,"
echo "   because the new file is written beside it and put in its place only when the conversion completes"
cat >stop.txt <<'ANSWERS'
dialog 3500
  set 3516 "customers.dat"
  enter
  set 3522 "archive.dat"
  enter
message yes "archive.dat already exists"
dialog 3500
  click 3532
dialog 3511
  ticks 1
  click 3543
  ticks 1
message ok "Data file convert abandoned."
dialog 3511
  click 3543
dialog 3500
  cancel
ANSWERS
show "$bin/workbench" --answers stop.txt "$plugin" 35600
"$bin/dfdump" archive.dat | grep -E '^#|^[0-9]+ records?$' | sed 's/^/   still: /'

echo
echo "-- the new name accepted (replacement confirmed), then the input browsed to that same file by another"
echo "   spelling: Convert refuses, so the file is neither deleted nor replaced by a conversion of itself"
cat >browse.txt <<'ANSWERS'
dialog 3500
  set 3516 "customers.dat"
  enter
  set 3522 "archive.dat"
  enter
message yes "archive.dat already exists"
dialog 3500
  click 3513
file "./archive.dat"
dialog 3500
  click 3532
message ok "The New file is the input file."
dialog 3500
  cancel
ANSWERS
show "$bin/workbench" --answers browse.txt "$plugin" 35600
"$bin/dfdump" archive.dat | grep -E '^#|^[0-9]+ records?$' | sed 's/^/   still: /'
