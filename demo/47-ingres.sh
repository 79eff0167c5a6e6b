#!/usr/bin/env bash
# OpenIngres drivers: a database server with the ingres dialect in a data folder, libdrvember.so and
# libdrvflint.so with a data source each in private odbcinst.ini and odbc.ini files (ODBCSYSINI/ODBCINI point into
# the demo folder; nothing is written to /etc), isql -v connecting and querying, and pyodbc showing one feature
# of these drivers: repeated queries with value replacement, so that statements differing only in their literal
# values run as one server-side repeated query, and dates in the II_DATE_FORMAT the session asks for.
set -euo pipefail
work="$ZV_DEMO_DIR/ingres"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/server"

echo "-- a database server with the ingres dialect in $data"
"$bin/zvdbadmin" init "$data" ingres
printf 'secret\n' | "$bin/zvdbadmin" adduser "$data" pubs
cat >"$work/pubs.sql" <<'SQL'
create table titles (id integer not null primary key, title varchar(40) not null, price money, pubdate date);
insert into titles values (1, 'The Busy Executive''s Database Guide', 19.99, '1991-06-12 00:00:00');
insert into titles values (2, 'Cooking with Computers', 11.95, '1991-06-09 00:00:00');
SQL
printf 'secret\n' | "$bin/zvdbadmin" sql "$data" pubs "$work/pubs.sql"

printf 'INGDEMO=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[OpenIngres (drvember)]
Description = OpenIngres driver on the embedded server
Driver = $lib/libdrvember.so
Setup = $lib/libdrvember.so
[OpenIngres II (drvflint)]
Description = OpenIngres driver over the second client flavour
Driver = $lib/libdrvflint.so
Setup = $lib/libdrvflint.so
INI
cat >"$work/odbc.ini" <<INI
[IngresDemo]
Driver = OpenIngres (drvember)
Description = The embedded default OpenIngres data source
ServerName = INGDEMO
Database = pubs
LogonID = pubs
RepeatedCacheSize = 10
RepeatedSelects = 2 - All Selects
ValueReplacement = 1
[IngresDemo2]
Driver = OpenIngres II (drvflint)
ServerName = INGDEMO
Database = pubs
LogonID = pubs
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v connects (drvflint) and queries"
printf 'select id, title, price, pubdate from titles order by id\n' | isql -v -b IngresDemo2 pubs secret | sed 's/^/   /'

echo
echo "-- pyodbc (drvember): repeated queries with value replacement, dates in the session's format"
II_DATE_FORMAT=GERMAN /usr/bin/python3 - <<'PY'
import pyodbc
pyodbc.pooling = False
c = pyodbc.connect("DSN=IngresDemo;UID=pubs;PWD=secret", autocommit=True)
cur = c.cursor()
for price, id in ((24.99, 1), (12.5, 2)):
    n = cur.execute(f"update titles set price = {price} where id = {id}").rowcount
    print(f"    update set price = {price} where id = {id}: {n} row (one repeated query, its literals as values)")
for row in cur.execute("select id, title, price, pubdate from titles where price > 12 order by id"):
    print("   ", row.id, row.title, row.price, row.pubdate)
print("    (the server sent its dates as dd.mm.yyyy, II_DATE_FORMAT=GERMAN; the driver read them as timestamps)")
print("    catalog:", [(t.table_schem, t.table_name, t.table_type) for t in cur.tables(table="tit%")])
c.close()
PY
