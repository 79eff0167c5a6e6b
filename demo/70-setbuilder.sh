#!/usr/bin/env bash
# The screenset wizard: the workbench command loads the wizard plug-in and runs its New Screenset command (the
# stand-in for the IDE's File New on the screenset template); the wizard's pages are answered from a file, the
# generator library writes the screenset and its skeleton program behind a progress dialog, and the screen
# designer stand-in (fwwin, started from an argument vector) takes the hand-off block from shared memory.
# Then the data-access road: a host whose SQL assistant queries a real SQLite table runs the wizard with SQL data
# access and the grid; the key column the user left out is added, the designer gets the grid's columns, and the
# generator writes the data-access program.
set -euo pipefail
work="$ZV_DEMO_DIR/setbuilder"
rm -rf "$work"
mkdir -p "$work/registry" "$work/designer/bin" "$work/project"
cd "$work"
bin="$ZV_BUILD/bin"
plugin="$ZV_BUILD/lib/libsetbuilder.so"

# The designer's install folder is the registry value RootDir (docs/registry-format.md for the hive file); the
# designer writes a report of what it received to a file.
ln -s "$bin/fwwin" "$work/designer/bin/fwwin"
export ZV_REGISTRY_DIR="$work/registry"
export ZV_DESIGNER_REPORT="$work/designer-report.txt"
printf 'zv-registry 1\n[SOFTWARE\\Harbrook\\Loomwork\\3.0\\Formwright\\3.0\\Setup]\nRootDir=sz:%s\n' \
    "$work/designer" >"$work/registry/HKEY_LOCAL_MACHINE.reg"

cat >wizard.txt <<ANSWERS
# No SQL assistant in this host: the wizard says so and hides the data-access choice.
message ok "SQL assistant is not available"
dialog 6604
  set 6608 "$work/project/Orders.gs"
  next
dialog 6605
  click 6609
  set 6608 "3"
  next
dialog 6606
  check 6609
  check 6611
  next
dialog 6615
  choose 6608 "FWBROWSE"
  choose 6608 "FWRUNNER"
  next
dialog 6616
  next
dialog 6618
  next
dialog 6619
  expect-buttons back+finish
  finish
dialog 6633
  wait 10000
ANSWERS
echo "-- workbench runs command 36349 of the wizard plug-in with these answers:"
sed 's/^/   | /' wizard.txt
echo
"$bin/workbench" --transcript --project "$work/project" --answers wizard.txt "$plugin" 36349 | sed 's/^/   /'

for _ in $(seq 1 500); do [ -s "$ZV_DESIGNER_REPORT" ] && break; sleep 0.01; done
echo
echo "-- the screen designer received the hand-off block:"
sed 's/^/   /' "$ZV_DESIGNER_REPORT"
echo
echo "-- the generated files:"
for f in "$work"/project/*.gs "$work"/project/*.cbl; do echo "   $(basename "$f") ($(wc -c <"$f") bytes)"; done
echo
echo "-- Orders.gs:"
sed 's/^/   /' "$work/project/Orders.gs"

# ---- The data-access road ------------------------------------------------------------------------------------
sqlite3 "$work/sales.db" <<'SQL'
CREATE TABLE ORDERS (ORDER_NO INTEGER PRIMARY KEY, CUSTOMER VARCHAR(30), AMOUNT NUMERIC(9,2), PLACED TIMESTAMP);
SQL
cat >data.txt <<ANSWERS
dialog 6604
  set 6608 "$work/project/Sales.gs"
  next
dialog 6605
  next
dialog 6606
  check 6613
  expect-checked 6608
  next
dialog 6630
  ticks 1
  next
message ok "The omitted Primary-Key column(s) have been added"
dialog 6615
  next
dialog 6616
  next
dialog 6618
  expect-text 6611 "$work/project/GridESQL.cbl"
  next
dialog 6619
  finish
dialog 6633
  wait 10000
ANSWERS
rm -f "$ZV_DESIGNER_REPORT"
echo
echo "-- a host with a SQL assistant over the table ORDERS runs the wizard with SQL data access:"
sed 's/^/   | /' data.txt
echo
"$bin/setbuilder_tour" --project "$work/project" --answers data.txt --database "$work/sales.db" --table ORDERS \
    --select CUSTOMER,AMOUNT,PLACED "$plugin" | sed 's/^/   /'
for _ in $(seq 1 500); do [ -s "$ZV_DESIGNER_REPORT" ] && break; sleep 0.01; done
echo
echo "-- the screen designer received the grid's columns:"
sed 's/^/   /' "$ZV_DESIGNER_REPORT"
echo
echo "-- the generated files:"
for f in "$work"/project/Sales.* "$work"/project/GridESQL.cbl "$work"/project/rowclln.cbl; do
    echo "   $(basename "$f") ($(wc -c <"$f") bytes)"
done
echo
echo "-- GridESQL.cbl (the data source by name only; no password in the program):"
sed 's/^/   /' "$work/project/GridESQL.cbl"
