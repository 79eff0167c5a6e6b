#!/usr/bin/env bash
# Oracle 8 driver: creates the embedded default data source (a database server in a data folder with the
# SCOTT schema), registers libdrvamber.so and the data source in private odbcinst.ini and odbc.ini files
# (ODBCSYSINI/ODBCINI point into the demo folder; nothing is written to /etc), connects with isql -v, runs a
# query, lists the driver's types through SQLGetTypeInfo, and walks the road of one request with pyodbc:
# parameters of every common type, rows read back, row counts, a long value of a megabyte; then a stored
# package whose procedure returns two result sets.
set -euo pipefail
. "$(dirname "$0")/common.sh"
work="$ZV_DEMO_DIR/oracle"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/server"

echo "-- a database server with the Oracle dialect in $data"
"$bin/zvdbadmin" init "$data" oracle
printf 'tiger\n' | "$bin/zvdbadmin" adduser "$data" SCOTT
printf 'manager\n' | "$bin/zvdbadmin" adduser "$data" SYSTEM --dba
cat >"$work/scott.sql" <<'SQL'
CREATE TABLE dept(deptno NUMBER(2) PRIMARY KEY, dname VARCHAR2(14), loc VARCHAR2(13));
CREATE TABLE emp(empno NUMBER(4) PRIMARY KEY, ename VARCHAR2(10), job VARCHAR2(9), hiredate DATE,
                 sal NUMBER(7,2), deptno NUMBER(2) REFERENCES dept(deptno));
INSERT INTO dept VALUES(10, 'ACCOUNTING', 'NEW YORK');
INSERT INTO dept VALUES(20, 'RESEARCH', 'DALLAS');
INSERT INTO dept VALUES(30, 'SALES', 'CHICAGO');
INSERT INTO emp VALUES(7369, 'SMITH', 'CLERK', TO_DATE('17-12-1980', 'DD-MM-YYYY'), 800, 20);
INSERT INTO emp VALUES(7499, 'ALLEN', 'SALESMAN', TO_DATE('20-02-1981', 'DD-MM-YYYY'), 1600, 30);
INSERT INTO emp VALUES(7782, 'CLARK', 'MANAGER', TO_DATE('09-06-1981', 'DD-MM-YYYY'), 2450, 10);
INSERT INTO emp VALUES(7839, 'KING', 'PRESIDENT', TO_DATE('17-11-1981', 'DD-MM-YYYY'), 5000, 10);
SQL
printf 'tiger\n' | "$bin/zvdbadmin" sql "$data" SCOTT "$work/scott.sql"
"$bin/zvdbadmin" dict "$data" tab_comments SCOTT EMP "Employees of the demo company"

echo
echo "-- the service name DEMO, the driver and the data source OracleDemo"
printf 'DEMO=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[Oracle 8 (drvamber)]
Description = Oracle 8 driver on the embedded server
Driver = $lib/libdrvamber.so
Setup = $lib/libdrvamber.so
INI
cat >"$work/odbc.ini" <<INI
[OracleDemo]
Driver = Oracle 8 (drvamber)
Description = The embedded default Oracle data source
ServerName = DEMO
LogonID = SCOTT
ArraySize = 60000
EnableScrollableCursors = 1
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v connects and queries"
printf 'SELECT ename, job, sal FROM emp WHERE deptno = 10 ORDER BY ename\n' |
    isql -v -b OracleDemo SCOTT tiger | sed 's/^/   /'

echo
echo "-- a wrong password is refused by the server"
printf 'SELECT 1 FROM dual\n' | intended "a wrong password" isql -v -b OracleDemo SCOTT lion

echo
echo "-- SQLGetTypeInfo: the driver's types"
if /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
    /usr/bin/python3 - <<'PY' | sed 's/^/   /'
import pyodbc
c = pyodbc.connect("DSN=OracleDemo;UID=SCOTT;PWD=tiger", autocommit=False)
for row in c.cursor().getTypeInfo():
    print(f"{row.type_name:<10} sql type {row.data_type:>4}  size {row.column_size:>10}")
info = (c.getinfo(pyodbc.SQL_DBMS_VER), c.getinfo(pyodbc.SQL_SERVER_NAME))
print("SQL_DBMS_VER =", info[0], "  SQL_SERVER_NAME =", info[1])
PY
else
    echo "   (pyodbc is not installed: skipped)"
fi

echo
echo "-- the road of one request with pyodbc: parameters in, rows out, row counts"
if /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
    /usr/bin/python3 - <<'PY' | sed 's/^/   /'
import datetime, decimal
import pyodbc
c = pyodbc.connect("DSN=OracleDemo;UID=SCOTT;PWD=tiger", autocommit=True)
cur = c.cursor()
cur.execute("CREATE TABLE notes(id NUMBER(5), amount NUMBER(9,2), written DATE, title VARCHAR2(40), body LONG)")
rows = [(1, decimal.Decimal("12.50"), datetime.datetime(2024, 1, 31, 9, 30), "plain text", "short"),
        (2, decimal.Decimal("-0.75"), datetime.datetime(1999, 12, 31, 23, 59, 59), "wide: \u00e9t\u00e9 \u6771\u4eac",
         "x" * 1_000_000),
        (3, None, None, None, None)]
for r in rows:
    cur.execute("INSERT INTO notes VALUES(?, ?, ?, ?, ?)", r)
for id_, amount, written, title, body in cur.execute("SELECT id, amount, written, title, body FROM notes ORDER BY id"):
    print(id_, amount, written, title, body if body is None or len(body) < 20 else f"<{len(body)} characters>")
print("rows updated:", cur.execute("UPDATE notes SET title = ? WHERE id < ?", "changed", 3).rowcount)
print("rows with no title:", int(cur.execute("SELECT COUNT(*) FROM notes WHERE title = ''").fetchval()))
print("rows deleted:", cur.execute("DELETE FROM notes WHERE id = ?", 3).rowcount)
PY
else
    echo "   (pyodbc is not installed: skipped)"
fi

echo
echo "-- stored routines: a package with a function and a procedure whose cursor arguments are result sets"
if /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
    /usr/bin/python3 - <<'PY' | sed 's/^/   /'
import pyodbc
c = pyodbc.connect("DSN=OracleDemo;UID=SCOTT;PWD=tiger;ProcedureRetResults=1", autocommit=True)
cur = c.cursor()
cur.execute("CREATE PACKAGE staff AS FUNCTION payroll(p_dept NUMBER) RETURN NUMBER; "
            "PROCEDURE of_dept(p_dept NUMBER, p_people OUT SYS_REFCURSOR, p_dept_row OUT SYS_REFCURSOR); END staff;")
cur.execute("CREATE PACKAGE BODY staff AS "
            "FUNCTION payroll(p_dept NUMBER) RETURN NUMBER IS BEGIN "
            "RETURN (SELECT SUM(sal) FROM emp WHERE deptno = p_dept); END; "
            "PROCEDURE of_dept(p_dept NUMBER, p_people OUT SYS_REFCURSOR, p_dept_row OUT SYS_REFCURSOR) IS BEGIN "
            "OPEN p_people FOR SELECT ename, job FROM emp WHERE deptno = p_dept ORDER BY ename; "
            "OPEN p_dept_row FOR SELECT dname, loc FROM dept WHERE deptno = p_dept; END; END staff;")
for row in cur.execute("SELECT object_name, object_type FROM all_objects WHERE object_name = 'STAFF'"):
    print(*row)
for row in cur.execute("SELECT object_name, NVL(argument_name, '(result)'), position, in_out, data_type "
                       "FROM all_arguments WHERE package_name = 'STAFF' ORDER BY object_name, position"):
    print("  argument:", row[0], row[1], int(row[2]), row[3], row[4])
cur.execute("{call staff.of_dept(?)}", 10)
print("first result set:", [tuple(r) for r in cur.fetchall()])
cur.nextset()
print("second result set:", [tuple(r) for r in cur.fetchall()])
print("more results:", cur.nextset())
PY
else
    echo "   (pyodbc is not installed: skipped)"
fi
echo "   ({? = call staff.payroll(?)} returns the function's result into an OUTPUT parameter; pyodbc has none)"
