#!/usr/bin/env bash
# Runs the road of one ODBC request (road_client, a C application linked to unixODBC) against a scratch data
# folder.
# Usage: road_test.sh <libdrvhazel.so> <zvdbadmin> <road_client>
set -euo pipefail
driver=$1
admin=$2
client=$3
work=$(mktemp -d /tmp/zv-progress-road-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$admin" init "$work/data" progress
printf 'secret\n' | "$admin" adduser "$work/data" sports >/dev/null
printf 'PRO=%s\n' "$work/data" >"$work/services"
printf '[PROGRESS]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[pro]\nDriver=PROGRESS\nDatabase=sports\nOIDService=PRO\nOIDHost=localhost\nDBPath=/db\nDatabaseOS=UNIX\n' \
    >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
"$client" "DSN=pro;UID=sports;PWD=secret"
