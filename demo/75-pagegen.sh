#!/usr/bin/env bash
# The data-access page wizard: pagegen_run loads the class camelot through the run-time and runs its
# fragmententry with a customer table's answers, as the IDE does when the user finishes the wizard. It writes a
# list page and a form page from the seed templates, their CGI programs from the generation templates, and the
# web project file with its start-up URL; the posted progress is printed as it arrives.
set -euo pipefail
work="$ZV_DEMO_DIR/pagegen"
rm -rf "$work"
mkdir -p "$work/project"

# The password reaches the wizard through the environment, never the command line (where other users could read
# it), and is kept out of every file it writes.
export DEMO_PAGEGEN_PASSWORD="demo-only"
echo "-- pagegen_run: the pages and CGI programs of the table CUSTOMER, written into $work/project;"
echo "   the progress the wizard posts:"
"$ZV_BUILD/bin/pagegen_run" --out "$work/project" --stem cust --dsn demo --uid clerk \
    --password-env DEMO_PAGEGEN_PASSWORD \
    --server www.example.test --share cgi-bin --table CUSTOMER \
    --column CUST_ID:integer:10:0:key --column NAME:varchar:30 --column BALANCE:decimal:9:2 \
    --column NOTES:longvarchar:2147483647 --criterion "NAME LIKE A%" | sed 's/^/   /'

echo
echo "-- the files it wrote:"
(cd "$work/project" && for f in *; do echo "   $f ($(stat -c %s "$f") bytes)"; done)
echo
echo "-- the project file:"
sed 's/^/   /' "$work/project/project.web"
echo
echo "-- the form page's fields (label, input and the pictures the CGI program uses):"
grep -o '<span class="label"[^>]*>[^<]*</span><input[^>]*>' "$work/project/custform.htm" | sed 's/^/   /'
echo
echo "-- the list page's link from a row to the form program:"
grep -o '<a href="[^"]*">' "$work/project/custlist.htm" | sed 's/^/   /'
echo
echo "-- the list program's query (criteria through host variables):"
sed -n '/DECLARE ROWS CURSOR/,/END-EXEC/p' "$work/project/custlist.cbl" | sed 's/^/   /'
echo
if grep -rq "demo-only" "$work/project"; then
    echo "the password was written into a generated file" >&2
    exit 1
fi
echo "-- no generated file holds the password."
