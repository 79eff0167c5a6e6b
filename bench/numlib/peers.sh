#!/usr/bin/env bash
# Numeric editing beside the compiled peer, whole process against whole process, timed in pairs by
# bench/pairtime.py (A the project's numedit_loop, B GnuCOBOL's peers/numedit.cob, run in turn): N MOVEs of an
# S9(9)V99 display value to $$$,$$$,$$9.99CR, and the same loops with the MOVE to a plain item in its place. The
# time of one MOVE is the median processor time (user + system) of the editing loop less that of the plain loop,
# over N; the ratio is project time / peer time, beside its goal. Both sides must print the same last edited value.
#
# Settings: ZV_BENCH_MOVES (20000000), ZV_BENCH_RUNS (5 pairs), ZV_BUILD (the optimised build folder).
set -euo pipefail
root=${ZV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${ZV_BUILD:-$root/build-bench}
n=${ZV_BENCH_MOVES:-20000000}
runs=${ZV_BENCH_RUNS:-5}
loop=$build/bench-tools/numedit_loop
for tool in cobc python3; do
    command -v "$tool" >/dev/null || { echo "peers.sh: $tool is missing (scripts/bench installs the peers): skipped"; exit 0; }
done
[ -x "$loop" ] || { echo "peers.sh: $loop is not built"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zvnumedit-XXXXXX")
trap 'rm -rf "$work"' EXIT
cobc -x -O2 -o "$work/numedit" "$root/bench/numlib/peers/numedit.cob"
[ "$("$loop" 1000 edit)" = "$("$work/numedit" 1000 edit)" ] || { echo "peers.sh: the edited values differ"; exit 1; }

# cpu MODE: the median processor seconds of each side, "A B", from the pairs.
cpu() {
    local out
    out=$("$root/bench/pairtime.py" -n "$runs" --vs "$work/numedit $n $1" -- "$loop" "$n" "$1" 2>&1) || {
        echo "$out" >&2
        echo "peers.sh: a run failed" >&2
        return 1
    }
    # The rows read "A cpu s MIN MEDIAN MAX".
    awk '/^A cpu s/ { a = $5 } /^B cpu s/ { b = $5 } END { print a, b }' <<<"$out"
}

edit=$(cpu edit)
copy=$(cpu copy)
read -r a_edit b_edit <<<"$edit"
read -r a_copy b_copy <<<"$copy"
echo "MOVEs: $n; $runs pairs each; ns per MOVE = (median cpu of the editing loop - that of the plain loop) / MOVEs"
awk -v n="$n" -v ae="$a_edit" -v be="$b_edit" -v ac="$a_copy" -v bc="$b_copy" 'BEGIN {
    a = (ae - ac) * 1e9 / n; b = (be - bc) * 1e9 / n
    printf "%-30s project %6.1f ns  peer %6.1f ns  ratio %5.2fx time  goal <= 0.5x GnuCOBOL\n",
           "numeric editing to $$$,$$$,$$9.99CR", a, b, a / b
}'
