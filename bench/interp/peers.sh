#!/usr/bin/env bash
# The interpreter's loop beside the same loop compiled by GnuCOBOL (cobc -x -O2) and run by CPython, whole process
# against whole process, the sides taking turns in every round:
#   - peers/short.ics: N turns of a perform of three 4-byte statements of the short binary form, then a subtract
#     and a compare of the count (five binary statements and a PERFORM a turn), run by icrun_st;
#   - peers/long.ics: the same loop in the long numeric form (the numeric engine's add, subtract, multiply and
#     compare on binary items), run by icrun_st;
#   - peers/loop.cob and peers/loop.py: the loop as a COBOL program and as a Python function call.
# A side's time of one turn is the processor time (user + system) of a run of N turns less that of a run of one
# turn (loading and start-up), over N, the median of several rounds. The ratios are the interpreter's time over
# the peer's. Every side must print the same total.
#
# Settings: ZV_BENCH_TURNS (20000000), ZV_BENCH_LONG_TURNS (2000000), ZV_BENCH_RUNS (5 rounds), ZV_BUILD (the
# optimised build folder), ZV_PYTHON (Debian's python3 when it is there, else the first python3 on the path).
set -euo pipefail
root=${ZV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${ZV_BUILD:-$root/build-bench}
n=${ZV_BENCH_TURNS:-20000000}
nl=${ZV_BENCH_LONG_TURNS:-2000000}
runs=${ZV_BENCH_RUNS:-5}
peers=$root/bench/interp/peers
python=${ZV_PYTHON:-}
if [ -z "$python" ]; then
    if [ -x /usr/bin/python3 ]; then python=/usr/bin/python3; else python=$(command -v python3 || true); fi
fi
command -v cobc >/dev/null || { echo "peers.sh: cobc is missing (scripts/bench installs the peers): skipped"; exit 0; }
[ -n "$python" ] || { echo "peers.sh: python3 is missing: skipped"; exit 0; }
for tool in icasm icrun_st; do
    [ -x "$build/bin/$tool" ] || { echo "peers.sh: $build/bin/$tool is not built"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zvloop-XXXXXX")
trap 'rm -rf "$work"' EXIT
cobc -x -O2 -o "$work/loop" "$peers/loop.cob"
"$build/bin/icasm" -o "$work/LOOPS.int" "$peers/short.ics" >/dev/null
"$build/bin/icasm" -o "$work/LOOPL.int" "$peers/long.ics" >/dev/null

# The argument of each side for `turns` turns: the programs read nine digits (the interpreted ones take a second
# argument's block as the parameter record that holds their count and total).
short_side() { "$build/bin/icrun_st" "$work/LOOPS.int" "$(printf %09d "$1")" work; }
long_side() { "$build/bin/icrun_st" "$work/LOOPL.int" "$(printf %09d "$1")" work; }
native_side() { "$work/loop" "$(printf %09d "$1")"; }
python_side() { "$python" "$peers/loop.py" "$1"; }

want=$(native_side 1000)
for side in short_side long_side python_side; do
    got=$($side 1000)
    [ "$got" = "$want" ] || { echo "peers.sh: $side printed '$got', the compiled peer '$want'"; exit 1; }
done

# cpu SIDE TURNS: processor seconds of one run.
cpu() {
    local t
    t=$( { TIMEFORMAT='%3U %3S'; time "$1" "$2" >/dev/null 2>&1; } 2>&1 )
    awk '{ printf "%.3f\n", $1 + $2 }' <<<"$t"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Each round runs the sides one after the other, the interpreter's next to its peers; a side's figure of a round
# is (cpu of the run - cpu of its one-turn run) / turns. Reported: each side's median over the rounds, and the
# median of the rounds' own ratios (a ratio of two figures taken seconds apart, so that a machine whose load
# changes during the call moves both).
declare -A ns
sides=(short_side native_side python_side long_side)
for ((round = 0; round <= runs; ++round)); do
    for side in "${sides[@]}"; do
        turns=$n
        [ "$side" = long_side ] && turns=$nl
        full=$(cpu "$side" "$turns")
        base=$(cpu "$side" 1)
        # Round 0 warms the caches and is not counted.
        [ "$round" -eq 0 ] && continue
        ns[$side]+="$(awk -v f="$full" -v b="$base" -v t="$turns" 'BEGIN { printf "%.3f", (f - b) * 1e9 / t }') "
    done
done

# med SIDE [OVER]: the median of a side's figures, or of its round-by-round ratios to side OVER.
med() {
    local -a a b
    read -r -a a <<<"${ns[$1]}"
    if [ $# -eq 1 ]; then
        printf '%s\n' "${a[@]}" | median
        return
    fi
    read -r -a b <<<"${ns[$2]}"
    for i in "${!a[@]}"; do awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN { print x / y }'; done | median
}
echo "turns: $n ($nl in the long form); $runs rounds; ns per turn = (cpu of the run - that of a one-turn run) / turns, median of the rounds; ratios: median of the rounds' ratios"
awk -v s="$(med short_side)" -v l="$(med long_side)" -v c="$(med native_side)" -v p="$(med python_side)" \
    -v sc="$(med short_side native_side)" -v sp="$(med short_side python_side)" -v lc="$(med long_side native_side)" 'BEGIN {
    printf "%-52s icrun_st %7.1f ns  GnuCOBOL native %5.1f ns  CPython %6.1f ns  ratio %5.2fx native, %4.2fx CPython  goal <= 3x native and < CPython\n",
           "interpreted loop, 5 binary statements + PERFORM", s, c, p, sc, sp
    printf "%-52s icrun_st %7.1f ns  GnuCOBOL native %5.1f ns  ratio %5.2fx native  goal <= 10x native\n",
           "long-form numeric statements in a loop", l, c, lc
}'
