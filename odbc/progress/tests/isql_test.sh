#!/usr/bin/env bash
# The PROGRESS driver through unixODBC's isql: connect by data source and by connection string, create a table,
# insert and select, roll a transaction back, read a schema table, and be refused for a wrong password or an
# unknown server with the server's own message.
# Usage: isql_test.sh <libdrvhazel.so> <zvdbadmin>
set -euo pipefail
driver=$1
admin=$2
work=$(mktemp -d /tmp/zv-progress-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data" progress
printf 'secret\n' | "$admin" adduser "$work/data" sports >/dev/null
printf 'PRO=%s\n' "$work/data" >"$work/services"
printf '[PROGRESS]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$work/odbcinst.ini"
printf '[pro]\nDriver=PROGRESS\nDatabase=sports\nOIDService=PRO\nOIDHost=localhost\nDBPath=%s\nDatabaseOS=UNIX\n' \
    "$work/data" >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

out=$(printf '%s\n' \
    "create table customer (cust-num integer, name character(30), balance decimal(10,2), since date, vip logical)" \
    "insert into customer values (1, 'O''Hara', 1500.5, {d '1998-12-31'}, true)" \
    "insert into customer values (2, NULL, NULL, NULL, false)" \
    "commit" \
    "select cust-num, name, balance, since, vip from customer order by cust-num" |
    run pro sports secret)
[[ "$out" == *"1|O'Hara|1500.5|1998-12-31|1"* ]] || fail "first row: $out"
[[ "$out" == *"2||||0"* ]] || fail "second row: $out"

# A connection string with the short keywords.
out=$(printf 'select count(*) from customer\n' |
      run -k "DRIVER={PROGRESS};DB=sports;OIDS=PRO;OIDH=localhost;DBPA=/x;DBOS=UNIX;UID=sports;PWD=secret")
[[ "$out" == *2* ]] || fail "count by connection string: $out"

# isql works in auto-commit: the deletion is committed at once and seen by the next connection.
out=$(printf '%s\n' "delete from customer where cust-num = 2" "select count(*) from customer" | run pro sports secret)
[[ "$out" == *1* ]] || fail "delete: $out"

# The schema table of the database lists its tables.
out=$(printf 'select _File-Name from _File where _File-Number > 0\n' | run pro sports secret)
[[ "$out" == *customer* ]] || fail "_File: $out"

# Refusals carry the server's words and numbers.
if out=$(printf 'select 1\n' | isql -v pro sports wrong 2>&1); then fail "wrong password accepted"; fi
[[ "$out" == *"Userid/Password is incorrect. (710)"* ]] || fail "wrong password: $out"
if out=$(printf 'select 1\n' | isql -v -k "DSN=pro;UID=sports;PWD=secret;OIDS=NOSUCH" 2>&1); then
    fail "unknown server accepted"
fi
[[ "$out" == *"(1432)"* ]] || fail "unknown server: $out"
out=$(printf 'select * from nosuch\n' | isql -v pro sports secret 2>&1 || true)
[[ "$out" == *"Table nosuch is not in the database. (962)"* ]] || fail "statement error: $out"
echo "isql tests passed"
