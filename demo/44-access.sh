#!/usr/bin/env bash
# Access between users of the embedded database server, on every dialect: a second user cannot read, change or
# drop the first user's table until the first user grants it, REVOKE takes it back, and more owners than the
# engine attaches at once are each reached by name.
# Runs through zvdbadmin, the server's own client; the drivers reach the same server.
set -euo pipefail
work="$ZV_DEMO_DIR/access"
rm -rf "$work"
mkdir -p "$work"
bin="$ZV_BUILD/bin"

# as USER (password PW): one statement, its rows or its refusal
as() {
    local data=$1 user=$2 pw=$3 sql=$4 out
    if out=$(printf '%s\n' "$pw" | "$bin/zvdbadmin" query "$data" "$user" "$sql" 2>&1); then
        printf '   %-6s %-58s -> %s\n' "$user" "$sql" "$(echo "$out" | tr '\n' ' ')"
    else
        printf '   %-6s %-58s -> refused: %s\n' "$user" "$sql" "${out#zvdbadmin: }"
    fi
}

# dialect, first user, second user, the first user's table as the second names it
while read -r dialect first second table; do
    data="$work/$dialect"
    echo "-- $dialect: $first owns pay; $second tries it"
    "$bin/zvdbadmin" init "$data" "$dialect"
    printf 'pw-first\n' | "$bin/zvdbadmin" adduser "$data" "$first"
    printf 'pw-second\n' | "$bin/zvdbadmin" adduser "$data" "$second"
    as "$data" "$first" pw-first "create table pay (id integer, amount integer)"
    as "$data" "$first" pw-first "insert into pay values (1, 100)"
    as "$data" "$second" pw-second "select amount from $table"
    as "$data" "$second" pw-second "update $table set amount = 0"
    as "$data" "$second" pw-second "drop table $table"
    as "$data" "$first" pw-first "grant select, update on pay to $second"
    as "$data" "$second" pw-second "update $table set amount = amount + 1"
    as "$data" "$second" pw-second "select amount from $table"
    as "$data" "$second" pw-second "drop table $table"
    as "$data" "$first" pw-first "revoke all on pay from $second"
    as "$data" "$second" pw-second "select amount from $table"
    echo
done <<'LIST'
oracle ALICE BOB ALICE.pay
sybase alice bob alice..pay
ingres alice bob alice.pay
sqlbase ALICE BOB ALICE.pay
progress alice bob alice.pay
LIST

# dialect, how its owners are named, the second user
while read -r dialect u second; do
    echo "-- $dialect: twelve owners, each granting its table to $second, each reached by name" \
        "(the engine attaches nine at once)"
    data="$work/$dialect"
    for i in $(seq 1 12); do
        printf 'pw\n' | "$bin/zvdbadmin" adduser "$data" "$u$i"
        printf 'pw\n' | "$bin/zvdbadmin" query "$data" "$u$i" "create table box (n integer)" >/dev/null
        printf 'pw\n' | "$bin/zvdbadmin" query "$data" "$u$i" "insert into box values ($i)" >/dev/null
        printf 'pw\n' | "$bin/zvdbadmin" query "$data" "$u$i" "grant select on box to $second" >/dev/null
    done
    for i in $(seq 1 12); do as "$data" "$second" pw-second "select n from $u$i.box"; done
    echo
done <<'LIST'
oracle U BOB
progress u bob
LIST
