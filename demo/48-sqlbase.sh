#!/usr/bin/env bash
# SQLBase driver: creates a database ISLAND (a data folder with the SQLBase dialect and the user SYSADM),
# registers libdrvgarnet.so and a data source in private odbcinst.ini and odbc.ini files (ODBCSYSINI/ODBCINI point
# into the demo folder; nothing is written to /etc), connects with isql -v and runs a query, then shows with
# pyodbc what this driver does of its own: "@" functions behind ODBC escapes, a stored command run by name, the
# catalog read from the server's SYSSQL tables, and many statements served by a few cached cursors.
set -euo pipefail
. "$(dirname "$0")/common.sh"
work="$ZV_DEMO_DIR/sqlbase"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/island"

echo "-- a database ISLAND with the SQLBase dialect in $data"
"$bin/zvdbadmin" init "$data" sqlbase
printf 'sysadm-demo\n' | "$bin/zvdbadmin" adduser "$data" SYSADM --dba
cat >"$work/island.sql" <<'SQL'
CREATE TABLE DEPT (DEPTNO INTEGER NOT NULL PRIMARY KEY, DNAME VARCHAR(14));
CREATE TABLE EMP (EMPNO INTEGER NOT NULL PRIMARY KEY, ENAME CHAR(10), SAL DECIMAL(7,2), HIRED DATE, DEPTNO INTEGER REFERENCES DEPT(DEPTNO));
INSERT INTO DEPT VALUES (10, 'ACCOUNTING');
INSERT INTO DEPT VALUES (20, 'RESEARCH');
INSERT INTO EMP VALUES (7369, 'SMITH', 800, '1980-12-17', 20);
INSERT INTO EMP VALUES (7782, 'CLARK', 2450, '1981-06-09', 10);
INSERT INTO EMP VALUES (7839, 'KING', 5000, '1981-11-17', 10);
SQL
printf 'sysadm-demo\n' | "$bin/zvdbadmin" sql "$data" SYSADM "$work/island.sql"

echo
echo "-- the database name ISLAND, the driver and the data source SQLBaseDemo"
printf 'ISLAND=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[SQLBase (drvgarnet)]
Description = SQLBase driver on the embedded server
Driver = $lib/libdrvgarnet.so
Setup = $lib/libdrvgarnet.so
INI
cat >"$work/odbc.ini" <<INI
[SQLBaseDemo]
Driver = SQLBase (drvgarnet)
Description = The embedded SQLBase database
Database = ISLAND
ServerName = SERVER1
LogonID = SYSADM
CursorCacheSize = 3
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v connects and queries"
printf 'SELECT ENAME, SAL, HIRED FROM EMP WHERE DEPTNO = 10 ORDER BY ENAME\n' |
    isql -v -b SQLBaseDemo SYSADM sysadm-demo | sed 's/^/   /'

echo
echo "-- a wrong password is refused by the server"
printf 'SELECT 1 FROM EMP\n' | intended "a wrong password" isql -v -b SQLBaseDemo SYSADM wrong

echo
echo "-- pyodbc: escapes become @ functions, a stored command, the catalog, cached cursors"
if /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
    /usr/bin/python3 - <<'PY' | sed 's/^/   /'
import pyodbc
c = pyodbc.connect("DSN=SQLBaseDemo;UID=SYSADM;PWD=sysadm-demo", autocommit=True)
cur = c.cursor()
sql = "SELECT {fn UCASE(ENAME)}, {fn SUBSTRING(ENAME, 2, 3)}, {fn DAYOFWEEK(HIRED)} FROM EMP WHERE EMPNO = 7839"
print("the statement:", sql)
print("its row:", tuple(cur.execute(sql).fetchone()))
cur.execute("STORE RICH SELECT ENAME, SAL FROM EMP WHERE SAL > 1000 ORDER BY SAL DESC")
print("EXECUTE RICH:", [tuple(r) for r in cur.execute("EXECUTE RICH").fetchall()])
print("procedures:", [(r.procedure_schem, r.procedure_name) for r in cur.procedures()])
print("columns of EMP:", [(r.column_name, r.type_name, r.column_size) for r in cur.columns(table="EMP")])
print("foreign keys:", [(r.fktable_name, r.fkcolumn_name, "->", r.pktable_name) for r in cur.foreignKeys(table="DEPT")])
total = sum(int(c.execute("SELECT COUNT(*) FROM EMP WHERE DEPTNO = ?", d).fetchval()) for d in [10, 20] * 50)
print("100 statements, one cached cursor each time; employees counted:", total)
cur.execute("ERASE RICH")
PY
else
    echo "   (pyodbc is not installed: skipped)"
fi
