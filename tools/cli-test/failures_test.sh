#!/usr/bin/env bash
# Failures the tools must name in words rather than hide or crash on:
#   - dfdump reads a data file in a folder it may not write to (a dump needs no write access), indexed or not;
#   - dfload names a refused record's file status with its meaning;
#   - a folder where a record-layout file or a script is wanted is named as one, never run as an empty file;
#     a key past the longest record is a usage error; workbench loads a plug-in named without a folder from here;
#   - dsnsetup names a driver that is not registered, and a data source that is not there to remove;
#   - a connection that cannot open its server says why, with the path, through isql and the Oracle 8 driver.
# Usage: failures_test.sh BIN-DIR DRIVER-LIBRARY ISQL   (programs outside the build get the sanitizer
# run-time through ZV_FOREIGN_PRELOAD, which the test's environment sets for a sanitizer build)
set -u
bin=$1
driver=$2
isql=$3
fail=0
bad() { echo "FAIL: $*"; fail=1; }
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
chmod 755 "$work"
cd "$work"

# -- dfdump in a folder without write access: as root the folder's mode stops nothing, so the dump runs as an
#    unprivileged user who may only read.
mkdir ro
printf '0001ANN\n0002BOB\n' | "$bin/dfload" --org idx --max 20 --key 0:4 ro/people.dat >/dev/null || bad "dfload idx"
printf 'one\ntwo\n' | "$bin/dfload" --org line --max 20 ro/lines.txt >/dev/null || bad "dfload line"
chmod -R a+r ro
chmod 555 ro
reader=()
if [ "$(id -u)" -eq 0 ]; then reader=(setpriv --reuid=65534 --regid=65534 --clear-groups); fi
for f in people.dat lines.txt; do
    describe=()
    [ "$f" = lines.txt ] && describe=(--org line --max 20)
    out=$("${reader[@]}" "$bin/dfdump" "${describe[@]}" "ro/$f" 2>&1); rc=$?
    [ "$rc" -eq 0 ] || bad "dfdump ro/$f in a read-only folder: exit $rc: $out"
    grep -q '^2 records$' <<<"$out" || bad "dfdump ro/$f: not both records: $out"
done

# -- dfload: a refused record's status with its words
printf '0001ANN\n0001BOB\n' | "$bin/dfload" --org idx --max 20 --key 0:4 dup.dat >out.txt 2>err.txt; rc=$?
[ "$rc" -eq 1 ] || bad "dfload with a duplicate key: exit $rc"
grep -q 'line 2 refused, file status 2/2 (duplicate key)' err.txt || bad "dfload duplicate: $(cat err.txt)"
grep -q '1 record written, 1 refused' out.txt || bad "dfload duplicate count: $(cat out.txt)"

# -- a folder given where a second file is wanted (a record-layout file, a script) is named as a folder, never
#    read as an empty file that succeeds; a key that ends past the longest record is a usage error, not a file
#    handler's status. A row: exit code|words expected on stderr|command line
mkdir folder
printf '0001ANN\n' | "$bin/dfload" --org idx --max 20 --key 0:4 one.dat >/dev/null || bad "dfload one.dat"
while IFS='|' read -r code words cmd; do
    read -ra argv <<<"$cmd"
    err=$("$bin/${argv[0]}" "${argv[@]:1}" </dev/null 2>&1 >/dev/null); rc=$?
    [ "$rc" -eq "$code" ] || bad "${argv[*]}: exit $rc, not $code: $err"
    grep -qF -- "$words" <<<"$err" || bad "${argv[*]}: expected '$words': $err"
done <<'CASES'
1|folder: a folder, not a record-layout file|dfdump --layouts folder one.dat
1|folder: a folder, not a record-layout file|dfconvert --layouts folder --org seq --max 20 one.dat two.dat
2|--key 5:9 ends at byte 14, past the longest record, 10 bytes|dfload --org idx --max 10 --key 5:9 k.dat
2|--key 0:21 ends at byte 21, past the longest record, 20 bytes|dfconvert --org idx --max 20 --key 0:21 one.dat k.dat
CASES
[ ! -e k.dat ] || bad "a refused key left k.dat"
"$bin/zvdbadmin" init db >/dev/null
printf 'pw\n' | "$bin/zvdbadmin" adduser db ALICE >/dev/null
err=$(printf 'pw\n' | "$bin/zvdbadmin" sql db ALICE folder 2>&1); rc=$?
[ "$rc" -eq 1 ] || bad "zvdbadmin sql with a folder as its script: exit $rc: $err"
grep -qF 'cannot read the script folder: a folder, not a file' <<<"$err" || bad "zvdbadmin sql folder: $err"

# -- workbench: a library named without a folder is the file of that name here, not one searched for elsewhere
#    (a driver, so it is loaded and then refused as no plug-in)
cp "$driver" plugin-here.so
out=$("$bin/workbench" plugin-here.so 1 2>&1); rc=$?
grep -qF './plugin-here.so is not a plug-in' <<<"$out" || bad "workbench plugin-here.so (a file here): exit $rc: $out"

# -- dsnsetup: an unknown driver, a data source that is not there
mkdir etc
printf '[Oracle 8 (drvamber)]\nDriver = %s\nSetup = %s\n' "$driver" "$driver" >etc/odbcinst.ini
: >odbc.ini
export ODBCSYSINI="$work/etc" ODBCINI="$work/odbc.ini"
err=$("$bin/dsnsetup" add "No Such Driver" DSN=x 2>&1); rc=$?
[ "$rc" -eq 1 ] || bad "dsnsetup of an unknown driver: exit $rc"
grep -q 'no driver named "No Such Driver" in odbcinst.ini' <<<"$err" || bad "dsnsetup unknown driver: $err"
err=$("$bin/dsnsetup" remove "Oracle 8 (drvamber)" DSN=NotThere 2>&1); rc=$?
[ "$rc" -eq 1 ] || bad "dsnsetup remove of a missing data source: exit $rc"
grep -q 'there is no user data source named "NotThere"' <<<"$err" || bad "dsnsetup remove missing: $err"
if grep -q 'remove done' <<<"$err"; then bad "dsnsetup said done: $err"; fi

# -- a connection that cannot open its server: one message per cause, each naming the path
"$bin/zvdbadmin" init ora oracle >/dev/null
printf 'wolf\n' | "$bin/zvdbadmin" adduser ora ALICE >/dev/null
"$bin/zvdbadmin" init syb sybase >/dev/null
mkdir plain
printf 'ORA=%s\nSYB=%s\nGONE=%s\nPLAIN=%s\n' "$work/ora" "$work/syb" "$work/gone" "$work/plain" >services
printf '[ODBC Data Sources]\n' >odbc.ini
for dsn in ORA SYB GONE PLAIN NOSUCH; do printf '[%s]\nDriver = Oracle 8 (drvamber)\nServerName = %s\n' "$dsn" "$dsn" >>odbc.ini; done
connect() {  # DSN, expected text; ZV_DBSERVER_SERVICES as the caller set it
    local out
    out=$(echo 'SELECT 1 FROM dual' | env ${ZV_FOREIGN_PRELOAD:-} "$isql" -v -b "$1" ALICE wolf 2>&1)
    grep -qF "$2" <<<"$out" || bad "connect $1: expected '$2': $out"
}
export ZV_DBSERVER_SERVICES="$work/services"
out=$(echo 'SELECT 1 FROM dual' | env ${ZV_FOREIGN_PRELOAD:-} "$isql" -v -b ORA ALICE wolf 2>&1) || bad "connect ORA: $out"
connect NOSUCH "ORA-12154: TNS:could not resolve service name (NOSUCH is not in the services file $work/services; add a line NOSUCH=/data/folder to it)"
connect GONE "(the folder $work/gone (of GONE in $work/services) does not exist)"
connect PLAIN "(the folder $work/plain (of PLAIN in $work/services) holds no database server)"
connect SYB "(the server in $work/syb (of SYB in $work/services) is of the sybase dialect, not oracle)"
ZV_DBSERVER_SERVICES="$work/no-services" connect ORA "(the services file $work/no-services does not exist; make it with a line ORA=/data/folder"
printf 'this is not a database, only bytes that look like none\n%.0s' $(seq 200) >ora/users.db
connect ORA "the users file $work/ora/users.db"
if grep -q "ORA-01017" <<<"$(echo 'SELECT 1 FROM dual' | env ${ZV_FOREIGN_PRELOAD:-} "$isql" -v -b ORA ALICE wolf 2>&1)"; then
    bad "a damaged users file was taken for a wrong password"
fi

[ "$fail" -eq 0 ] && echo "failures in words: all cases passed"
exit "$fail"
