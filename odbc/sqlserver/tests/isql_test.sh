#!/usr/bin/env bash
# The SQL Server driver through unixODBC's isql: connect by data source and by connection string, create, insert,
# select back, a transaction rolled back, a catalog procedure, and refusals for a wrong password, an unknown
# server and a bad statement with the server's own message.
# Usage: isql_test.sh <libdrvdune.so> <zvdbadmin>
set -euo pipefail
driver=$1
admin=$2
work=$(mktemp -d /tmp/zv-sqlserver-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data" sybase
"$admin" set "$work/data" banner "Microsoft SQL Server  6.50 - 6.50.201"
printf 'secret\n' | "$admin" adduser "$work/data" pubs >/dev/null
printf 'MSS=%s\n' "$work/data" >"$work/services"
printf '[SQL Server]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$work/odbcinst.ini"
printf '[mss]\nDriver=SQL Server\nServerName=MSS\nLogonID=pubs\nDatabase=pubs\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

out=$(printf '%s\n' \
    "create table titles (id int not null, title varchar(40) null, price money null, pub datetime null)" \
    "insert into titles values (1, 'O''Reilly', 19.99, '19980630 12:30PM')" \
    "insert into titles values (2, NULL, NULL, '1998-12-31 23:59:59.997')" \
    "select id, title, price, pub from titles order by id" |
    run mss pubs secret)
[[ "$out" == *"1|O'Reilly|19.9900|1998-06-30 12:30:00"* ]] || fail "first row: $out"
[[ "$out" == *"2|||1998-12-31 23:59:59.997"* ]] || fail "second row (299 ticks are .997): $out"

out=$(printf 'select count(*) from titles\n' | run -k "DRIVER={SQL Server};SRVR=MSS;UID=pubs;PWD=secret;DB=pubs")
[[ "$out" == *2* ]] || fail "count by connection string: $out"

out=$(printf '%s\n' "begin transaction" "delete from titles" "rollback transaction" "select count(*) from titles" |
      run mss pubs secret)
[[ "$out" == *2* ]] || fail "rollback: $out"

out=$(printf 'exec sp_tables @table_name = %s\n' "'tit%'" | run mss pubs secret)
[[ "$out" == *"pubs|dbo|titles|TABLE"* ]] || fail "sp_tables: $out"

if out=$(printf 'select 1\n' | isql -v mss pubs wrong 2>&1); then fail "wrong password accepted"; fi
[[ "$out" == *"Login failed."* ]] || fail "wrong password: $out"
if out=$(printf 'select 1\n' | isql -v -k "DRIVER={SQL Server};SRVR=NOSUCH;UID=pubs;PWD=secret" 2>&1); then
    fail "unknown server accepted"
fi
[[ "$out" == *"server name not found"* ]] || fail "unknown server: $out"
out=$(printf 'select * from nosuch\n' | isql -v mss pubs secret 2>&1 || true)
[[ "$out" == *"nosuch not found"* ]] || fail "statement error: $out"
echo "isql tests passed"
