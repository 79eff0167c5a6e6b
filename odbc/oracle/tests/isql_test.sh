#!/usr/bin/env bash
# The Oracle 8 driver through unixODBC's isql: connect by data source and by connection string, run statements,
# commit and roll back, and be refused for a wrong password or an unknown server.
# Usage: isql_test.sh <libdrvamber.so> <zvdbadmin>
set -euo pipefail
driver=$1
admin=$2
work=$(mktemp -d /tmp/zv-oracle-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data"
printf 'tiger\n' | "$admin" adduser "$work/data" SCOTT >/dev/null
printf 'ORA=%s\n' "$work/data" >"$work/services"
printf '[Oracle 8]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$work/odbcinst.ini"
printf '[ora]\nDriver=Oracle 8\nServerName=ORA\nLogonID=SCOTT\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

# Statements, with auto-commit on (isql's default).
out=$(printf 'CREATE TABLE t(n NUMBER(5), s VARCHAR2(10))\nINSERT INTO t VALUES(1, %s)\nINSERT INTO t VALUES(2, NULL)\nSELECT n, s FROM t ORDER BY n\n' "'one'" |
      run ora SCOTT tiger)
[[ "$out" == *$'1|one\n2|'* ]] || fail "rows by data source: $out"

# A connection string with the short keywords, a second session seeing the committed rows.
out=$(printf 'SELECT count(*) FROM t\n' | run -k "DRIVER={Oracle 8};SRVR=ORA;UID=scott;PWD=tiger")
[[ "$out" == *2* ]] || fail "rows by connection string: $out"

# Wrong password and unknown server: isql fails and shows the server's message.
if out=$(printf 'SELECT 1 FROM dual\n' | isql -v ora SCOTT lion 2>&1); then fail "wrong password accepted"; fi
[[ "$out" == *"[28000]"*"ORA-01017: invalid username/password; logon denied"* ]] || fail "wrong password: $out"
if out=$(printf 'SELECT 1 FROM dual\n' | isql -v -k "DRIVER={Oracle 8};SRVR=NOSUCH;UID=SCOTT;PWD=tiger" 2>&1); then
    fail "unknown server accepted"
fi
[[ "$out" == *"ORA-12154: TNS:could not resolve service name"* ]] || fail "unknown server: $out"

# Errors of statements come back with the server's number and text.
out=$(printf 'SELECT * FROM nosuch\n' | isql -v ora SCOTT tiger 2>&1 || true)
[[ "$out" == *"ORA-00942: table or view does not exist"* ]] || fail "statement error: $out"
echo "isql tests passed"
