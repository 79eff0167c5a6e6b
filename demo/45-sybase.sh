#!/usr/bin/env bash
# Sybase driver: a database server with the Transact-SQL dialect in a data folder, libdrvcoral.so and a data
# source in private odbcinst.ini and odbc.ini files (ODBCSYSINI/ODBCINI point into the demo folder; nothing is
# written to /etc), isql -v connecting and querying, and pyodbc walking one request: parameters, rows read back,
# a row count, a transaction rolled back, an escape clause and the catalog as procedure calls.
set -euo pipefail
work="$ZV_DEMO_DIR/sybase"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/server"

echo "-- a database server with the Sybase dialect in $data"
"$bin/zvdbadmin" init "$data" sybase
printf 'secret\n' | "$bin/zvdbadmin" adduser "$data" pubs
cat >"$work/pubs.sql" <<'SQL'
create table titles (id int primary key, title varchar(40) not null, price money null, pubdate datetime null);
insert into titles values (1, 'The Busy Executive''s Database Guide', 19.99, '1991-06-12 00:00:00.000');
insert into titles values (2, 'Cooking with Computers', 11.95, '1991-06-09 00:00:00.000');
SQL
printf 'secret\n' | "$bin/zvdbadmin" sql "$data" pubs "$work/pubs.sql"

printf 'SYBDEMO=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[Sybase (drvcoral)]
Description = Sybase driver on the embedded server
Driver = $lib/libdrvcoral.so
Setup = $lib/libdrvcoral.so
INI
cat >"$work/odbc.ini" <<INI
[SybaseDemo]
Driver = Sybase (drvcoral)
Description = The embedded default Sybase data source
ServerName = SYBDEMO
Database = pubs
LogonID = pubs
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v connects and queries"
printf 'select id, title, price from titles order by id\n' | isql -v -b SybaseDemo pubs secret | sed 's/^/   /'

echo
echo "-- pyodbc: parameters, a row count, a rollback, an escape and the catalog"
/usr/bin/python3 - <<'PY'
import datetime, decimal, pyodbc
pyodbc.pooling = False
c = pyodbc.connect("DSN=SybaseDemo;UID=pubs;PWD=secret", autocommit=True)
cur = c.cursor()
cur.execute("insert into titles values (?, ?, ?, ?)", 3, "Sushi, Anyone?", decimal.Decimal("14.99"),
            datetime.datetime(1991, 6, 12, 12, 30))
for row in cur.execute("select id, title, price, pubdate from titles where price > ? order by id", decimal.Decimal("12")):
    print("   ", row.id, row.title, row.price, row.pubdate)
print("    rows updated:", cur.execute("update titles set price = price * 2 where id > ?", 1).rowcount)
c.autocommit = False
cur.execute("delete from titles")
c.rollback()
print("    rows after a rolled-back delete:", cur.execute("select count(*) from titles").fetchval())
print("    {fn UCASE(title)}:", cur.execute("select {fn UCASE(title)} from titles where id = 1").fetchval())
print("    tables:", [(t.table_schem, t.table_name, t.table_type) for t in cur.tables(table="tit%")])
print("    columns:", [(col.column_name, col.type_name) for col in cur.columns(table="titles")])
c.close()
PY
