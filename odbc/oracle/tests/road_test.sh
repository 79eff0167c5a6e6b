#!/usr/bin/env bash
# Runs the road of one ODBC request (road_client, a C application linked to unixODBC) against a scratch data
# folder with scrollable cursors enabled for the data source.
# Usage: road_test.sh <libdrvamber.so> <zvdbadmin> <road_client>
set -euo pipefail
driver=$1
admin=$2
client=$3
work=$(mktemp -d /tmp/zv-oracle-road-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$admin" init "$work/data"
printf 'tiger\n' | "$admin" adduser "$work/data" SCOTT >/dev/null
printf 'ORA=%s\n' "$work/data" >"$work/services"
printf '[Oracle 8]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[ora]\nDriver=Oracle 8\nServerName=ORA\nLogonID=SCOTT\nEnableScrollableCursors=1\nArraySize=300\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
"$client" "DSN=ora;PWD=tiger"
