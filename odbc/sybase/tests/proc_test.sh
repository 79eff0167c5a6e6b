#!/usr/bin/env bash
# Runs proc_client (a C application linked to unixODBC) through one of the two Transact-SQL drivers against a
# scratch data folder: a stored procedure with an input, an OUTPUT parameter, a return status and two result sets.
# Usage: proc_test.sh <driver.so> <zvdbadmin> <proc_client>
set -euo pipefail
driver=$1
admin=$2
client=$3
work=$(mktemp -d /tmp/zv-tsql-proc-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$admin" init "$work/data" sybase
printf 'secret\n' | "$admin" adduser "$work/data" pubs >/dev/null
printf 'MAIN=%s\n' "$work/data" >"$work/services"
printf '[TSQL]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[tsql]\nDriver=TSQL\nServerName=MAIN\nDatabase=pubs\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
"$client" "DSN=tsql;UID=pubs;PWD=secret"
