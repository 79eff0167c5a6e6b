#!/usr/bin/env bash
# Access between users of the embedded database server, on every dialect: a second user cannot read, change or
# drop the first user's table until the first user grants it, REVOKE takes it back (and what was passed on with
# the grant option goes with it), more owners than the engine attaches at once are each reached by name, and a
# hostile user's ways around the grants are each refused.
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
        printf '   %-6s %-58s -> %s\n' "$user" "$sql" "$(echo "$out" | tr '\n' ' ' | sed 's/^1 rows /1 row /')"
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

# dialect, owner, attacker, a third user, the owner's tables as the others name them (table prefix)
while read -r dialect first eve third prefix; do
    data="$work/hostile-$dialect"
    echo "-- $dialect: $eve, holding only INSERT on $first's ins, tries every way around the grants"
    "$bin/zvdbadmin" init "$data" "$dialect"
    for u in "$first" "$eve" "$third"; do printf 'pw-%s\n' "$u" | "$bin/zvdbadmin" adduser "$data" "$u"; done
    as "$data" "$first" "pw-$first" "create table pay (id integer, note varchar(20))"
    as "$data" "$first" "pw-$first" "insert into pay values (1, 'salary')"
    as "$data" "$first" "pw-$first" "create table ins (id integer primary key, v varchar(20))"
    as "$data" "$first" "pw-$first" "insert into ins values (1, 'original')"
    as "$data" "$first" "pw-$first" "grant insert on ins to $eve"
    echo "   the dictionary, by its bare name:"
    as "$data" "$eve" "pw-$eve" "insert into privileges values ('$first', '$eve', '$first', 'PAY', NULL, 'SELECT', 'YES')"
    echo "   an object of the server's reserved prefix, a temporary view:"
    as "$data" "$eve" "pw-$eve" "create view zv_scale_x as select 1 as a"
    as "$data" "$eve" "pw-$eve" "create temp view peek as select 1 as a"
    echo "   the engine's own statements:"
    as "$data" "$eve" "pw-$eve" "explain pragma writable_schema = 1"
    as "$data" "$eve" "pw-$eve" "attach database '/etc/passwd' as x"
    echo "   a row replaced with INSERT alone (the replaced row is deleted):"
    as "$data" "$eve" "pw-$eve" "replace into ${prefix}ins values (1, 'stolen')"
    echo "   nesting deeper than any real statement:"
    deep="select $(printf '%.0s(' $(seq 1 3000))1$(printf '%.0s)' $(seq 1 3000))"
    if out=$(printf 'pw-%s\n' "$eve" | "$bin/zvdbadmin" query "$data" "$eve" "$deep" 2>&1); then
        echo "   $eve    3000 nested parentheses -> $out"
    else
        echo "   $eve    3000 nested parentheses -> refused: ${out#zvdbadmin: }"
    fi
    echo "   REVOKE takes along what was passed on with the grant option:"
    as "$data" "$first" "pw-$first" "grant select on pay to $eve with grant option"
    as "$data" "$eve" "pw-$eve" "grant select on ${prefix}pay to $third"
    as "$data" "$first" "pw-$first" "revoke select on pay from $eve"
    as "$data" "$third" "pw-$third" "select note from ${prefix}pay"
    echo "   and $first's rows are as they were:"
    as "$data" "$first" "pw-$first" "select id, v from ins"
    echo
done <<'LIST'
oracle ALICE EVE CAROL ALICE.
sybase alice eve carol alice..
ingres alice eve carol alice.
sqlbase ALICE EVE CAROL ALICE.
progress alice eve carol alice.
LIST

echo "-- sybase: the row count behind @@rowcount and sp_statistics answers only for a table the caller may read"
data="$work/hostile-sybase"
as "$data" eve pw-eve "select zv_syb_rowcount('alice', 'pay')"
as "$data" alice pw-alice "select zv_syb_rowcount('main', 'pay')"
