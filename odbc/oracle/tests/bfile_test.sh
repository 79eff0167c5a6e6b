#!/usr/bin/env bash
# Runs bfile_client (a C application linked to unixODBC) as a DBA against a scratch data folder, with a scratch
# folder of files for its directory object.
# Usage: bfile_test.sh <libdrvamber.so> <zvdbadmin> <bfile_client>
set -euo pipefail
driver=$1
admin=$2
client=$3
work=$(mktemp -d /tmp/zv-oracle-bfile-XXXXXX)
trap 'rm -rf "$work"' EXIT
"$admin" init "$work/data"
printf 'manager\n' | "$admin" adduser "$work/data" SYSTEM --dba >/dev/null
mkdir "$work/files"
printf 'ORA=%s\n' "$work/data" >"$work/services"
printf '[Oracle 8]\nDriver=%s\n' "$driver" >"$work/odbcinst.ini"
printf '[ora]\nDriver=Oracle 8\nServerName=ORA\nLogonID=SYSTEM\n' >"$work/odbc.ini"
export ZV_DBSERVER_SERVICES="$work/services" ODBCSYSINI="$work" ODBCINI="$work/odbc.ini"
"$client" "DSN=ora;PWD=manager" "$work/files"
