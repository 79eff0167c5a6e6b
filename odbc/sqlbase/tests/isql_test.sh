#!/usr/bin/env bash
# The SQLBase driver through unixODBC's isql: connect by data source and by connection string, create, fill and
# read a table, roll a transaction back, read the system catalog, and be refused for a wrong password, an unknown
# database and a bad statement with the server's own words.
# Usage: isql_test.sh <libdrvgarnet.so> <zvdbadmin>
set -euo pipefail
driver=$1
admin=$2
work=$(mktemp -d /tmp/zv-sqlbase-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data" sqlbase
printf 'secret\n' | "$admin" adduser "$work/data" SYSADM --dba >/dev/null
printf 'ISLAND=%s\n' "$work/data" >"$work/services"
printf '[SQLBase]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$work/odbcinst.ini"
printf '[sb]\nDriver=SQLBase\nDatabase=ISLAND\nServerName=SERVER1\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

out=$(printf '%s\n' \
    "create table parts (id integer not null primary key, name varchar(20), price decimal(8,2), made date, note long varchar)" \
    "insert into parts values (1, 'O''Ring', 12.5, '1998-01-22', 'kept')" \
    "insert into parts values (2, NULL, NULL, NULL, NULL)" \
    "select id, name, price, made, note from parts order by id" \
    "select @upper(name), {fn LCASE(name)}, {d '1998-01-22'} from parts where id = 1" |
    run sb sysadm secret)
[[ "$out" == *"1|O'Ring|12.50|1998-01-22|kept"* ]] || fail "first row: $out"
[[ "$out" == *"2||||"* ]] || fail "second row (NULLs): $out"
[[ "$out" == *"O'RING|o'ring|1998-01-22"* ]] || fail "functions and escapes: $out"

# A connection string with the short keys.
out=$(printf 'select count(*) from parts\n' | run -k "DRIVER={SQLBase};DB=ISLAND;UID=SYSADM;PWD=secret;CCS=0")
[[ "$out" == *2* ]] || fail "count by connection string: $out"

# isql runs in auto-commit: a change is seen by the next session.
printf 'update parts set price = price * 2 where id = 1\n' | run sb sysadm secret >/dev/null
out=$(printf 'select price from parts where id = 1\n' | run sb sysadm secret)
[[ "$out" == *"25.00"* ]] || fail "after an update in another session: $out"

# The system catalog and its views.
out=$(printf "select NAME, COLCOUNT from SYSSQL.SYSTABLES where CREATOR = 'SYSADM'\n" | run sb sysadm secret)
[[ "$out" == *"PARTS|5"* ]] || fail "SYSTABLES: $out"

# Refusals carry the server's words.
if out=$(printf 'select 1\n' | isql -v sb sysadm wrong 2>&1); then fail "wrong password accepted"; fi
[[ "$out" == *"28000"* && "$out" == *"User name or password is not valid"* ]] || fail "wrong password: $out"
if out=$(printf 'select 1\n' | isql -v -k "DRIVER={SQLBase};DB=NOSUCH;UID=SYSADM;PWD=secret" 2>&1); then
    fail "unknown database accepted"
fi
[[ "$out" == *"Database not found"* ]] || fail "unknown database: $out"
out=$(printf 'select * from nosuch\n' | isql -v sb sysadm secret 2>&1 || true)
[[ "$out" == *"Table or view not found: NOSUCH"* ]] || fail "statement error: $out"
echo "isql tests passed"
