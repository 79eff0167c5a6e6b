#!/usr/bin/env bash
# The Oracle 7 driver through unixODBC's isql: connect by data source and by connection string, statements with
# auto-commit, errors of deferred statements at execute, and a wrong password refused with the server's text.
# Usage: or7_isql_test.sh <libdrvbasalt.so> <zvdbadmin>
set -euo pipefail
driver=$1
admin=$2
work=$(mktemp -d /tmp/zv-oracle7-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data"
printf 'tiger\n' | "$admin" adduser "$work/data" SCOTT >/dev/null
printf 'ORA7=%s\n' "$work/data" >"$work/services"
printf '[Oracle 7]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$work/odbcinst.ini"
printf '[ora7]\nDriver=Oracle 7\nServerName=ORA7\nLogonID=SCOTT\nPacketSize=4096\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

out=$(printf 'CREATE TABLE t(n NUMBER(5), s VARCHAR2(10), d DATE)\nINSERT INTO t VALUES(1, %s, TO_DATE(%s))\nINSERT INTO t VALUES(2, NULL, NULL)\nUPDATE t SET n = n * 10\nSELECT n, s, d FROM t ORDER BY n\n' \
      "'one'" "'1997-03-04 05:06:07'" | run ora7 SCOTT tiger)
[[ "$out" == *$'10|one|1997-03-04 05:06:07\n20||'* ]] || fail "rows by data source: $out"

# A connection string with the short keywords; the rows were committed by the first session.
out=$(printf 'SELECT count(*) FROM t\n' | run -k "DRIVER={Oracle 7};SRVR=ORA7;UID=scott;PWD=tiger;AS=1000")
[[ "$out" == *2* ]] || fail "rows by connection string: $out"

if out=$(printf 'SELECT 1 FROM dual\n' | isql -v ora7 SCOTT lion 2>&1); then fail "wrong password accepted"; fi
[[ "$out" == *"[28000]"*"ORA-01017"* ]] || fail "wrong password: $out"

# A statement that is not a query reaches the server only when it runs.
out=$(printf 'DROP TABLE nosuch\n' | isql -v ora7 SCOTT tiger 2>&1 || true)
[[ "$out" == *"ORA-00942"* ]] || fail "deferred statement error: $out"
echo "isql tests passed"
