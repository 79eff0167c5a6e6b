#!/usr/bin/env bash
# PROGRESS driver: an OID/OIB server with two databases (sports and stock) in a data folder, libdrvhazel.so and
# a data source in private odbcinst.ini and odbc.ini files (ODBCSYSINI/ODBCINI point into the demo folder;
# nothing is written to /etc), isql -v connecting and querying, and pyodbc showing what this driver adds: one
# connection reaching several databases, hyphenated names and array elements, PROGRESS escapes and the
# schema tables behind the catalog.
set -euo pipefail
work="$ZV_DEMO_DIR/progress"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/server"

echo "-- an OID/OIB server with the databases sports and stock in $data"
"$bin/zvdbadmin" init "$data" progress
printf 'secret\n' | "$bin/zvdbadmin" adduser "$data" sports
printf 'other\n' | "$bin/zvdbadmin" adduser "$data" stock
cat >"$work/sports.sql" <<'SQL'
create table customer (cust-num integer, name character(30) not null, balance decimal(10,2), since date, sales[1] integer, sales[2] integer);
create unique index cust_num on customer (cust-num);
insert into customer values (1, 'Lift Tours', 1500.5, '12/31/1998', 10, 12);
insert into customer values (2, 'Urpon Frisbee', 20, '01/02/2003', 3, 4);
SQL
printf 'secret\n' | "$bin/zvdbadmin" sql "$data" sports "$work/sports.sql"
# stock lets sports read its item table: a database's tables are its owner's until it grants them
printf 'create table item (item-num integer, descr character(20));\ninsert into item values (7, %s);\n%s\n' "'ski'" \
    'grant select on item to sports;' >"$work/stock.sql"
printf 'other\n' | "$bin/zvdbadmin" sql "$data" stock "$work/stock.sql"

printf 'PRODEMO=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[PROGRESS (drvhazel)]
Description = PROGRESS driver on the embedded server
Driver = $lib/libdrvhazel.so
Setup = $lib/libdrvhazel.so
INI
cat >"$work/odbc.ini" <<INI
[ProgressDemo]
Driver = PROGRESS (drvhazel)
Description = The embedded default PROGRESS data source
Database = sports
Databases = stock
OIDService = PRODEMO
OIDHost = localhost
DBPath = $data
DatabaseOS = UNIX
LogonID = sports
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v connects and queries"
printf 'select cust-num, name, balance, since from customer order by cust-num\n' |
    isql -v -b ProgressDemo sports secret | sed 's/^/   /'

echo
echo "-- pyodbc: two databases on one connection, array elements, escapes and the schema tables"
/usr/bin/python3 - <<'PY'
import datetime, pyodbc
pyodbc.pooling = False
c = pyodbc.connect("DSN=ProgressDemo;UID=sports;PWD=secret")
cur = c.cursor()
cur.execute("insert into customer (cust-num, name, since, sales__1) values (?, ?, ?, ?)", 3, "Hoops", datetime.date(2026, 12, 12), 5)
c.commit()
for row in cur.execute("select cust-num, sales__1, sales__2, since from customer order by cust-num"):
    print("   ", row[0], "sales__1 =", row[1], "sales__2 =", row[2], row[3])
print("    stock.item from the same connection:", cur.execute("select descr from stock.item").fetchval())
print("    {fn ucase(name)}, {fn log10(1000)}:", tuple(cur.execute(
    "select {fn ucase(name)}, {fn log10(1000)} from customer where cust-num = 1").fetchone()))
print("    databases:", [t.table_cat for t in cur.tables(catalog="%", schema="", table="")])
print("    tables:", [(t.table_cat, t.table_name) for t in cur.tables(tableType="TABLE")])
print("    index:", [(s.index_name, s.column_name) for s in cur.statistics("customer") if s.index_name])
c.close()
PY
