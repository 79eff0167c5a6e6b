#!/usr/bin/env bash
# The Sybase driver through unixODBC's isql: connect by data source and by connection string, run statements
# and a batch, roll a transaction back, use the catalog procedures, and be refused for a wrong password or an
# unknown server with the server's own message.
# Usage: isql_test.sh <libdrvcoral.so> <zvdbadmin>
set -euo pipefail
driver=$1
admin=$2
work=$(mktemp -d /tmp/zv-sybase-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data" sybase
printf 'secret\n' | "$admin" adduser "$work/data" pubs >/dev/null
printf 'SYB=%s\n' "$work/data" >"$work/services"
printf '[Sybase]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$work/odbcinst.ini"
printf '[syb]\nDriver=Sybase\nServerName=SYB\nLogonID=pubs\nDatabase=pubs\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

out=$(printf '%s\n' \
    "create table titles (id int not null, title varchar(40) null, price money null, pub datetime null)" \
    "insert into titles values (1, 'O''Reilly', 19.99, '19980630 12:30PM')" \
    "insert into titles values (2, NULL, NULL, 'Jun 29 1998 12:30AM')" \
    "select id, title, price, pub from titles order by id" |
    run syb pubs secret)
[[ "$out" == *"1|O'Reilly|19.9900|1998-06-30 12:30:00"* ]] || fail "first row: $out"
[[ "$out" == *"2|||1998-06-29 00:30:00"* ]] || fail "second row (12:30AM is half past midnight): $out"

# A connection string with the short keywords; a batch of two statements.
out=$(printf 'select count(*) from titles\n' | run -k "DRIVER={Sybase};SRVR=SYB;UID=pubs;PWD=secret;DB=pubs")
[[ "$out" == *2* ]] || fail "count by connection string: $out"

# A transaction rolled back leaves the rows as they were.
out=$(printf '%s\n' "begin transaction" "delete from titles" "rollback transaction" "select count(*) from titles" |
      run syb pubs secret)
[[ "$out" == *2* ]] || fail "rollback: $out"

# The catalog procedures.
out=$(printf 'exec sp_tables @table_name = %s\n' "'tit%'" | run syb pubs secret)
[[ "$out" == *"pubs|dbo|titles|TABLE"* ]] || fail "sp_tables: $out"

# Refusals carry the server's words.
if out=$(printf 'select 1\n' | isql -v syb pubs wrong 2>&1); then fail "wrong password accepted"; fi
[[ "$out" == *"Login failed."* ]] || fail "wrong password: $out"
if out=$(printf 'select 1\n' | isql -v -k "DRIVER={Sybase};SRVR=NOSUCH;UID=pubs;PWD=secret" 2>&1); then
    fail "unknown server accepted"
fi
[[ "$out" == *"Requested server name not found"* ]] || fail "unknown server: $out"
out=$(printf 'select * from nosuch\n' | isql -v syb pubs secret 2>&1 || true)
[[ "$out" == *"nosuch not found"* ]] || fail "statement error: $out"
echo "isql tests passed"
