#!/usr/bin/env bash
# SQL Server 6 driver: a database server with the Transact-SQL dialect and a SQL Server 6.50 banner in a data
# folder, libdrvdune.so and a data source in private odbcinst.ini and odbc.ini files (ODBCSYSINI/ODBCINI point
# into the demo folder; nothing is written to /etc), isql -v connecting and querying, and pyodbc walking one
# request over DB-Library links: parameters written into the text as quoted literals, rows read back, row counts
# counted by the server (QueryRowCount), transactions, escapes, the catalog procedures, and the PacketSize
# write-back. The default data source is one any standard client works with (statements of a transaction share
# its link); a second one, SQLServerDemo2PC, shows a transaction over several links with two-phase commit.
set -euo pipefail
work="$ZV_DEMO_DIR/sqlserver"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/server"

echo "-- a database server with a SQL Server 6.50 banner in $data"
"$bin/zvdbadmin" init "$data" sybase
"$bin/zvdbadmin" set "$data" banner "Microsoft SQL Server  6.50 - 6.50.201"
"$bin/zvdbadmin" set "$data" maxpacket 8192
printf 'secret\n' | "$bin/zvdbadmin" adduser "$data" pubs
cat >"$work/pubs.sql" <<'SQL'
create table titles (id int primary key, title varchar(40) not null, price money null, pubdate datetime null);
insert into titles values (1, 'The Busy Executive''s Database Guide', 19.99, '1991-06-12 00:00:00.000');
insert into titles values (2, 'Cooking with Computers', 11.95, '1991-06-09 23:59:59.997');
SQL
printf 'secret\n' | "$bin/zvdbadmin" sql "$data" pubs "$work/pubs.sql"

printf 'MSSDEMO=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[SQL Server (drvdune)]
Description = SQL Server 6 driver on the embedded server
Driver = $lib/libdrvdune.so
Setup = $lib/libdrvdune.so
INI
cat >"$work/odbc.ini" <<INI
[SQLServerDemo]
Driver = SQL Server (drvdune)
Description = The embedded default SQL Server data source
ServerName = MSSDEMO
Database = pubs
LogonID = pubs
PacketSize = -1
QueryRowCount = 1

[SQLServerDemo2PC]
Driver = SQL Server (drvdune)
Description = The same database, each statement on a link of its own, committed in two phases
ServerName = MSSDEMO
Database = pubs
LogonID = pubs
TwoPhaseCommit = 1
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v connects and queries"
printf 'select id, title, price, pubdate from titles order by id\n' | isql -v -b SQLServerDemo pubs secret |
    sed 's/^/   /'
echo "   PacketSize written back: $(grep -i '^PacketSize' "$work/odbc.ini")"

echo
echo "-- pyodbc: parameters, row counts, transactions, escapes and the catalog"
/usr/bin/python3 - <<'PY'
import datetime, decimal, pyodbc
pyodbc.pooling = False
c = pyodbc.connect("DSN=SQLServerDemo;UID=pubs;PWD=secret", autocommit=True)
print("    server:", c.getinfo(pyodbc.SQL_DBMS_NAME), c.getinfo(pyodbc.SQL_DBMS_VER))
cur = c.cursor()
cur.execute("insert into titles values (?, ?, ?, ?)", 3, "O'Leary's \"Sushi\"; drop table titles --",
            decimal.Decimal("14.99"), datetime.datetime(1991, 6, 12, 12, 30))
for row in cur.execute("select id, title, price, pubdate from titles where price > ? order by id", decimal.Decimal("12")):
    print("   ", row.id, row.title, row.price, row.pubdate)
print("    rows updated (counted by the server):", cur.execute("update titles set price = price * 2 where id > ?", 1).rowcount)
c.autocommit = False
cur.execute("delete from titles where id = 3")
c.commit()
cur.execute("delete from titles")
c.rollback()
print("    rows after a committed and a rolled-back delete:", cur.execute("select count(*) from titles").fetchval())
c.autocommit = True
print("    {fn LEFT(title, 7)}, {fn TIMESTAMPADD(SQL_TSI_DAY, 1, pubdate)}:",
      tuple(cur.execute("select {fn LEFT(title, 7)}, {fn TIMESTAMPADD(SQL_TSI_DAY, 1, pubdate)} from titles where id = 2").fetchone()))
print("    tables:", [(t.table_cat, t.table_schem, t.table_name, t.table_type) for t in cur.tables(table="tit%")])
print("    primary key:", [k.column_name for k in cur.primaryKeys("titles")])
# What a standard client in manual-commit mode does (pyodbc's default): a table one cursor made is seen by a
# second cursor and by the catalog before the commit, the statements sharing the transaction's link.
c = pyodbc.connect("DSN=SQLServerDemo;UID=pubs;PWD=secret")
c.cursor().execute("create table notes (id int, body varchar(20))")
second = c.cursor()
second.execute("insert into notes values (1, 'one link')")
rows = second.execute("select count(*) from notes").fetchall()  # read to the end: the link is free again
print("    manual commit, a second cursor and SQLColumns see the new table:", rows[0][0], "row,",
      [col.column_name for col in c.cursor().columns(table="notes")])
c.rollback()
c.close()
PY

echo
echo "-- two-phase commit (SQLServerDemo2PC): the transaction prepared on its links, then committed as one"
/usr/bin/python3 - <<'PY'
import pyodbc
pyodbc.pooling = False
c = pyodbc.connect("DSN=SQLServerDemo2PC;UID=pubs;PWD=secret", autocommit=False)
cur = c.cursor()
cur.execute("update titles set price = price + 1 where id = 1")
c.commit()  # PREPARE TRANSACTION on the link, the commit service commits, then the link commits
cur.execute("delete from titles")
c.rollback()
print("    after a committed update and a rolled-back delete:",
      [(r.id, r.price) for r in cur.execute("select id, price from titles order by id")])
c.close()
PY
