#!/usr/bin/env bash
# Runs road_client (a C application linked to unixODBC) against a scratch data folder with each OpenIngres
# driver.
# Usage: road_test.sh <libdrvember.so> <libdrvflint.so> <zvdbadmin> <road_client>
set -euo pipefail
ember=$1
flint=$2
admin=$3
client=$4
work=$(mktemp -d /tmp/zv-ingres-road-XXXXXX)
trap 'rm -rf "$work"' EXIT
for driver in "$ember" "$flint"; do
    rm -rf "$work/data"
    "$admin" init "$work/data" ingres
    printf 'secret\n' | "$admin" adduser "$work/data" pubs >/dev/null
    printf 'ING=%s\n' "$work/data" >"$work/services"
    printf '[Ingres]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
    printf '[ing]\nDriver=Ingres\nServerName=ING\nDatabase=pubs\nLogonID=pubs\n' >"$work/odbc.ini"
    ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini" "$client" "DSN=ing;PWD=secret"
done
