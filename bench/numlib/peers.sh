#!/usr/bin/env bash
# Numeric editing beside the compiled peer, whole process against whole process, the sides taking turns in every
# round (the project's numedit_loop, GnuCOBOL's peers/numedit.cob): N MOVEs of an S9(9)V99 display value to
# $$$,$$$,$$9.99CR, and the same loops with the MOVE to a plain item in its place. A side's time of one MOVE in a
# round is the processor time (user + system) of its editing loop less that of its plain loop, over N, all four
# runs of the round taken one after the other; reported are each side's median over the rounds and the median of
# the rounds' own ratios project / peer (a ratio of figures taken seconds apart, so that a machine whose speed
# changes during the call moves both), beside its goal. Both sides must print the same last edited value.
#
# Settings: ZV_BENCH_MOVES (20000000), ZV_BENCH_RUNS (5 rounds), ZV_BUILD (the optimised build folder).
set -euo pipefail
root=${ZV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${ZV_BUILD:-$root/build-bench}
n=${ZV_BENCH_MOVES:-20000000}
runs=${ZV_BENCH_RUNS:-5}
loop=$build/bench-tools/numedit_loop
command -v cobc >/dev/null || { echo "peers.sh: cobc is missing (scripts/bench installs the peers): skipped"; exit 0; }
[ -x "$loop" ] || { echo "peers.sh: $loop is not built"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zvnumedit-XXXXXX")
trap 'rm -rf "$work"' EXIT
cobc -x -O2 -o "$work/numedit" "$root/bench/numlib/peers/numedit.cob"
[ "$("$loop" 1000 edit)" = "$("$work/numedit" 1000 edit)" ] || { echo "peers.sh: the edited values differ"; exit 1; }

# cpu COMMAND...: processor seconds of one run.
cpu() {
    local t
    t=$( { TIMEFORMAT='%3U %3S'; time "$@" >/dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f\n", $1 + $2 }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Round 0 warms the caches and is not counted.
project=() peer=() ratio=()
for ((round = 0; round <= runs; ++round)); do
    pe=$(cpu "$loop" "$n" edit)
    ge=$(cpu "$work/numedit" "$n" edit)
    pc=$(cpu "$loop" "$n" copy)
    gc=$(cpu "$work/numedit" "$n" copy)
    [ "$round" -eq 0 ] && continue
    read -r a b r < <(awk -v n="$n" -v pe="$pe" -v ge="$ge" -v pc="$pc" -v gc="$gc" 'BEGIN {
        a = (pe - pc) * 1e9 / n; b = (ge - gc) * 1e9 / n; printf "%.3f %.3f %.4f\n", a, b, (b > 0 ? a / b : 0) }')
    project+=("$a") peer+=("$b") ratio+=("$r")
done
echo "MOVEs: $n; $runs rounds; ns per MOVE = (cpu of the editing loop - that of the plain loop) / MOVEs, median of the rounds; ratio: median of the rounds' ratios"
awk -v a="$(printf '%s\n' "${project[@]}" | median)" -v b="$(printf '%s\n' "${peer[@]}" | median)" \
    -v r="$(printf '%s\n' "${ratio[@]}" | median)" 'BEGIN {
    printf "%-30s project %6.1f ns  peer %6.1f ns  ratio %5.2fx time  goal <= 0.5x GnuCOBOL\n",
           "numeric editing to $$$,$$$,$$9.99CR", a, b, r
}'
