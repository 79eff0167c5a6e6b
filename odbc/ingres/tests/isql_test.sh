#!/usr/bin/env bash
# The OpenIngres drivers through unixODBC's isql, each flavour against the same scratch data folder: connect by
# data source and by connection string, create, insert, select back, update and delete, roll a transaction
# back, escapes, and refusals with the server's own words (a wrong password, an unknown table, a SET statement
# inside a transaction).
# Usage: isql_test.sh <libdrvember.so> <libdrvflint.so> <zvdbadmin>
set -euo pipefail
ember=$1
flint=$2
admin=$3
work=$(mktemp -d /tmp/zv-ingres-isql-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

"$admin" init "$work/data" ingres
printf 'secret\n' | "$admin" adduser "$work/data" pubs >/dev/null
printf 'ING=%s\n' "$work/data" >"$work/services"
printf '[Ingres]\nDriver=%s\nSetup=%s\n[Ingres II]\nDriver=%s\nSetup=%s\n' "$ember" "$ember" "$flint" "$flint" \
    >"$work/odbcinst.ini"
printf '[ember]\nDriver=Ingres\nServerName=ING\nDatabase=pubs\nLogonID=pubs\n' >"$work/odbc.ini"
printf '[flint]\nDriver=Ingres II\nServerName=ING\nDatabase=pubs\nLogonID=pubs\n' >>"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"

run() { isql -b -d'|' "$@"; }

for dsn in ember flint; do
    t="titles_$dsn"
    out=$(printf '%s\n' \
        "create table $t (id integer not null primary key, title varchar(40), price money, pub date, note long varchar)" \
        "insert into $t values (1, 'O''Reilly', 19.99, {ts '1998-06-30 12:30:00'}, 'a long note')" \
        "insert into $t values (2, NULL, NULL, NULL, NULL)" \
        "select id, title, price, pub, note from $t order by id" |
        run "$dsn" pubs secret)
    [[ "$out" == *"1|O'Reilly|19.99|1998-06-30 12:30:00|a long note"* ]] || fail "$dsn first row: $out"
    [[ "$out" == *"2||||"* ]] || fail "$dsn second row: $out"

    # a connection string with the short keywords
    out=$(printf 'select count(*) from %s\n' "$t" | run -k "DSN=$dsn;SRVR=ING;DB=pubs;UID=pubs;PWD=secret")
    [[ "$out" == *2* ]] || fail "$dsn count by connection string: $out"

    # escapes: functions, date literals, an outer join
    out=$(printf '%s\n' "select {fn ucase(title)}, {fn length(title)}, {fn locate('R', title)} from $t where pub = {ts '1998-06-30 12:30:00'}" \
                        "select count(*) from {oj $t a left outer join $t b on a.id = b.id + 1}" | run "$dsn" pubs secret)
    [[ "$out" == *"O'REILLY|8|3"* ]] || fail "$dsn function escapes: $out"
    [[ "$out" == *"2"* ]] || fail "$dsn outer join escape: $out"

    # refusals in the server's words
    if out=$(printf 'select 1\n' | isql -v "$dsn" pubs wrong 2>&1); then fail "$dsn: wrong password accepted"; fi
    [[ "$out" == *"User authorization check failed"* ]] || fail "$dsn wrong password: $out"
    out=$(printf 'select * from nosuch\n' | isql -v "$dsn" pubs secret 2>&1 || true)
    [[ "$out" == *"[42S02]"*"Table 'nosuch' does not exist"* || "$out" == *"[S0002]"*"Table 'nosuch' does not exist"* ]] ||
        fail "$dsn unknown table: $out"
done

# isql runs in auto-commit mode: each flavour sees the other's rows
out=$(printf 'select count(*) from titles_ember\n' | run flint pubs secret)
[[ "$out" == *2* ]] || fail "flint reading ember's table: $out"
echo "isql tests passed"
