#!/usr/bin/env bash
# Runs bind_client (a C application linked to unixODBC: bound parameters and columns, data at execution, long
# values in pieces, row counts, a rollback, a scrollable result) against a scratch SQLBase database.
# Usage: bind_test.sh <libdrvgarnet.so> <zvdbadmin> <bind_client>
set -euo pipefail
driver=$1
admin=$2
client=$3
work=$(mktemp -d /tmp/zv-sqlbase-bind-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$admin" init "$work/data" sqlbase
printf 'secret\n' | "$admin" adduser "$work/data" SYSADM --dba >/dev/null
printf 'ISLAND=%s\n' "$work/data" >"$work/services"
printf '[SQLBase]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[sb]\nDriver=SQLBase\nDatabase=ISLAND\nLogonID=SYSADM\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
"$client" "DSN=sb;PWD=secret"
