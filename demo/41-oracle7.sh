#!/usr/bin/env bash
# Oracle 7 driver: a database server with the Oracle dialect in its own data folder, libdrvbasalt.so and a data
# source in private odbcinst.ini and odbc.ini files (nothing is written to /etc), a query through isql, rows
# with parameters through pyodbc, a procedure whose cursor argument comes back as a result set, and
# asynchronous execution from a small client: the server answers "still executing", the application polls;
# a keyset cursor that sees another session's changes and deletions.
set -euo pipefail
. "$(dirname "$0")/common.sh"
work="$ZV_DEMO_DIR/oracle7"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"
lib="$ZV_BUILD/lib"
data="$work/server"

echo "-- a database server in $data, the service ORA7, the driver and the data source Oracle7Demo"
"$bin/zvdbadmin" init "$data" oracle
printf 'tiger\n' | "$bin/zvdbadmin" adduser "$data" SCOTT
printf 'ORA7=%s\n' "$data" >"$work/services"
export ZV_DBSERVER_SERVICES="$work/services"
cat >"$work/odbcinst.ini" <<INI
[Oracle 7 (drvbasalt)]
Description = Oracle 7 driver on the embedded server
Driver = $lib/libdrvbasalt.so
Setup = $lib/libdrvbasalt.so
INI
cat >"$work/odbc.ini" <<INI
[Oracle7Demo]
Driver = Oracle 7 (drvbasalt)
ServerName = ORA7
LogonID = SCOTT
LockTimeOut = -1 - Wait
PacketSize = 4096
ProcedureRetResults = 1
INI
export ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
sed 's/^/   /' "$work/odbc.ini"

echo
echo "-- isql -v: a table, rows, a query; statements other than queries reach the server when they run"
printf '%s\n' "CREATE TABLE parts(id NUMBER(4) PRIMARY KEY, name VARCHAR2(20), price NUMBER(7,2), added DATE)" \
    "INSERT INTO parts VALUES(1, 'bolt', 0.25, TO_DATE('1996-05-01'))" \
    "INSERT INTO parts VALUES(2, 'nut', 0.10, TO_DATE('1996-05-02'))" \
    "INSERT INTO parts VALUES(3, 'washer', NULL, NULL)" \
    "SELECT id, name, price, added FROM parts ORDER BY id" \
    "DROP TABLE nosuch" | isql -v -b Oracle7Demo SCOTT tiger 2>&1 | sed 's/^/   /'
intended_shown "the last statement, DROP TABLE nosuch, names no table: isql prints the server's error above"

if /usr/bin/python3 -c 'import pyodbc' 2>/dev/null; then
    echo
    echo "-- pyodbc: parameters with a NULL and a long value, row counts, the types, a procedure's result set"
    /usr/bin/python3 - <<'PY' | sed 's/^/   /'
import pyodbc
c = pyodbc.connect("DSN=Oracle7Demo;PWD=tiger", autocommit=True)
cur = c.cursor()
cur.execute("CREATE TABLE notes(id NUMBER(5), title VARCHAR2(40), body LONG)")
cur.execute("INSERT INTO notes VALUES(?, ?, ?)", 1, "short", "a few words")
cur.execute("INSERT INTO notes VALUES(?, ?, ?)", 2, None, "z" * 200_000)
for id_, title, body in cur.execute("SELECT id, title, body FROM notes ORDER BY id"):
    print(id_, title, body if len(body) < 20 else f"<{len(body)} characters>")
print("rows updated:", cur.execute("UPDATE parts SET price = price * 2 WHERE price IS NOT NULL").rowcount)
print("types:", ", ".join(sorted({r.type_name for r in cur.getTypeInfo()})))
cur.execute("CREATE PROCEDURE cheap(p_max IN NUMBER, p_rows OUT SYS_REFCURSOR) AS BEGIN "
            "OPEN p_rows FOR SELECT name, price FROM parts WHERE price <= p_max ORDER BY price; END;")
cur.execute("{call cheap(?)}", 0.5)
print("cheap parts:", [tuple(r) for r in cur.fetchall()])
PY
fi

echo
echo "-- a small C client: asynchronous execution (the server is made to answer \"still executing\", the client"
echo "   polls), the packet size, the ROWID of an insert, a static cursor, OUT parameters, a cancel from a thread"
TMPDIR="$work" "$bin/oracle7_async_client" "$lib/libdrvbasalt.so" demo | sed 's/^/   /'

echo
echo "-- a keyset cursor (EnableScrollableCursors=1): every row read again by its ROWID as the cursor moves onto it,"
echo "   so a second session's change is seen and its deletion reported"
printf '[Oracle7Keyset]\nDriver = Oracle 7 (drvbasalt)\nServerName = ORA7\nLogonID = SCOTT\nEnableScrollableCursors = 1\n' \
    >>"$work/odbc.ini"
# The client checks what it shows; its last line counts those checks.
"$bin/oracle_keyset_client" "DSN=Oracle7Keyset;PWD=tiger" demo |
    sed -E 's/^([0-9]+ passed, [0-9]+ failed)$/the client'"'"'s own checks of these moves: \1/; s/^/   /'
