#!/usr/bin/env bash
# The test driver through unixODBC's isql: a data source, a connection string (-k), statements, catalog
# listing, and the ODBC 2 and ODBC 3 forms of an error. Usage: isql_test.sh <path of libdrvtest.so>
set -euo pipefail
driver=$(realpath "$1")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
printf '[ZVTest]\nDriver=%s\nSetup=%s\n' "$driver" "$driver" >"$scratch/odbcinst.ini"
printf '[zvisql]\nDriver=ZVTest\nDatabase=isqldb\n' >"$scratch/odbc.ini"
export ODBCSYSINI=$scratch ODBCINI=$scratch/odbc.ini

passed=0
failed=0
check() {  # name, expected text, actual output
    if grep -qF -- "$2" <<<"$3"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAILED %s: expected %q in:\n%s\n' "$1" "$2" "$3"
    fi
}

out=$(printf 'SELECT * FROM T WHERE ID = 1\n' | isql -b -d'|' zvisql 2>&1)
check "select by DSN" "1|Ada|12.50|1815-12-10|2024-01-02 03:04:05.5|0102FF|1|0.25|first" "$out"

out=$(printf "INSERT INTO T VALUES (7, 'Eve', 0.5, '1990-05-06', '1990-05-06 07:08:09', NULL, 0, 2, NULL)\nSELECT * FROM T WHERE ID = 7\n" |
      isql -b -d'|' zvisql 2>&1)
check "insert then select" "7|Eve|0.50|1990-05-06|1990-05-06 07:08:09||0|2|" "$out"

out=$(printf 'SELECT * FROM T WHERE ID = 1\n' | isql -k -b -d'|' "DSN=zvisql;DB=otherdb" 2>&1)
check "connection string" "1|Ada" "$out"

out=$(printf 'help\n' | isql -b -d'|' zvisql 2>&1)
check "tables" "T|TABLE|executeTables" "$out"
out=$(printf 'help T\n' | isql -b -d'|' zvisql 2>&1)
check "columns" "T|PRICE|3||10|10|2" "$out"

out=$(printf 'SELECT * FROM NOSUCH\n' | isql -v -b zvisql 2>&1 || true)
check "ODBC 2 state" "[S0002]" "$out"
out=$(printf 'SELECT * FROM NOSUCH\n' | isql -3 -v -b zvisql 2>&1 || true)
check "ODBC 3 state" "[42S02]" "$out"
check "driver message" "Table not found: NOSUCH" "$out"

out=$(printf 'SELECT 1\n' | isql -v -b zvisql baduser secret 2>&1 || true)
check "logon refused" "[28000]" "$out"

echo "isql: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
