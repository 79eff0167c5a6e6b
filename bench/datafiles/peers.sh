#!/usr/bin/env bash
# The data files beside their peers, whole process against whole process, timed in pairs by bench/pairtime.py
# (A the project's filework, B the peer, run in turn): indexed write of random keys, indexed read in key order
# (with the files in the system's cache, and again after it dropped them) and a mix of writes, rewrites and deletes
# against GnuCOBOL's indexed files, a fixed sequential copy against GnuCOBOL's, conversion to code page 037
# against iconv, and dfload making an indexed file of 200,000 text lines against GnuCOBOL's WRITE loop. Each row
# prints both rates (records per second from the median wall time) and the ratio project/peer taken pair by pair
# (the median of B/A, with the pairs' range), and the same ratio of processor time (user + system), which a busy
# machine disturbs less, beside its goal.
#
# Settings: ZV_BENCH_RECORDS (1000000), ZV_BENCH_RUNS (5 pairs), ZV_BUILD (the optimised build folder).
set -euo pipefail
root=${ZV_ROOT:-$(cd "$(dirname "$0")/../.." && pwd)}
build=${ZV_BUILD:-$root/build-bench}
n=${ZV_BENCH_RECORDS:-1000000}
runs=${ZV_BENCH_RUNS:-5}
fw=$build/bench-tools/filework
for tool in cobc iconv python3; do
    command -v "$tool" >/dev/null || { echo "peers.sh: $tool is missing (scripts/bench installs the peers): skipped"; exit 0; }
done
[ -x "$fw" ] || { echo "peers.sh: $fw is not built"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/zvpeers-XXXXXX")
trap 'rm -rf "$work"' EXIT
for p in idxwrite idxread idxmix seqcopy; do cobc -x -O2 -o "$work/$p" "$root/bench/datafiles/peers/$p.cob"; done

# The inputs: each side's indexed file, and one sequential file both sides copy.
"$fw" idxwrite "$work/zv.dat" "$n"
"$work/idxwrite" "$work/gc.dat" "$n"
"$fw" seqmake "$work/in.seq" "$n"

# row NAME GOAL 'PROJECT COMMAND' 'PEER COMMAND'
row() {
    local name=$1 goal=$2 a=$3 b=$4 out
    out=$("$root/bench/pairtime.py" -n "$runs" --vs "$b" -- $a 2>&1) || {
        echo "$out"
        echo "peers.sh: $name: a run failed"
        return 1
    }
    # The timer's rows: "A wall s MIN MEDIAN MAX" (the median is field 5) and "A/B wall MIN MEDIAN MAX" (4).
    awk -v name="$name" -v goal="$goal" -v n="$n" '
        /^A wall s/ { a = $5 }
        /^B wall s/ { b = $5 }
        /^A\/B wall/ { lo = 1 / $5; r = 1 / $4; hi = 1 / $3 }
        /^A\/B cpu/ { cpu = 1 / $4 }
        END {
            printf "%-30s project %9.0f/s  peer %9.0f/s  ratio %5.2fx (%.2f-%.2f), cpu %5.2fx  goal %s\n",
                   name, n / a, n / b, r, lo, hi, cpu, goal
        }' <<<"$out"
}

echo "records: $n of 100 bytes; $runs pairs each; ratio = project speed / peer speed (wall: median (min-max) of the pairs; cpu: median)"
row "indexed write, random keys" ">= 3x GnuCOBOL" "$fw idxwrite $work/zv-w.dat $n" "$work/idxwrite $work/gc-w.dat $n"
row "indexed read in key order" ">= 5x GnuCOBOL" "$fw idxread $work/zv.dat $n" "$work/idxread $work/gc.dat $n"
# The same read once the system has dropped both sides' files from its cache, as it drops a file's pages that
# nobody touched for a while (on a busy machine, often the inputs above before the row before): each side
# brings its files back at the warm-up run, and the pairs show how it reads them from then on.
python3 -c 'import os, sys
for name in sys.argv[1:]:
    fd = os.open(name, os.O_RDONLY)
    os.fdatasync(fd)
    os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
    os.close(fd)' "$work/zv.dat" "$work/zv.idx" "$work/gc.dat"
row "indexed read, cache dropped" ">= 5x GnuCOBOL" "$fw idxread $work/zv.dat $n" "$work/idxread $work/gc.dat $n"
row "indexed write/rewrite/delete" ">= 3x GnuCOBOL" "$fw idxmix $work/zv-m.dat $n" "$work/idxmix $work/gc-m.dat $n"
# Both sides did the same operations: the same number of rewrites and deletes found no record.
[ "$("$fw" idxmix "$work/zv-m2.dat" "$n")" = "$("$work/idxmix" "$work/gc-m2.dat" "$n" | sed 's/^0*\([0-9]\)/\1/')" ] ||
    { echo "peers.sh: the two mixed runs differ"; exit 1; }
row "sequential fixed copy" ">= 3x GnuCOBOL" "$fw seqcopy $work/in.seq $work/zv-copy.seq" \
    "$work/seqcopy $work/in.seq $work/gc-copy.seq"
cmp -s "$work/zv-copy.seq" "$work/gc-copy.seq" || { echo "peers.sh: the two copies differ"; exit 1; }

# dfload: 200,000 text lines of 100 bytes (the peer's keys, in its order) made into an indexed file, beside the
# peer's WRITE loop of as many records. dfload reads its standard input, which the timer leaves empty: a
# script of one line hands it the file.
if [ -x "$build/bin/dfload" ]; then
    loaded=200000
    awk -v n="$loaded" 'BEGIN { x = sprintf("%90s", ""); gsub(/ /, "x", x)
        for (i = 0; i < n; i++) printf "%010d%s\n", (i * 618033 + 12345) % 1000000000, x }' >"$work/load.txt"
    printf '#!/bin/sh\nexec "%s" --org idx --max 100 --key 0:10 "$1" <"%s" >/dev/null\n' "$build/bin/dfload" \
        "$work/load.txt" >"$work/dfload.sh"
    chmod +x "$work/dfload.sh"
    n=$loaded row "dfload, lines to indexed" ">= 3x GnuCOBOL" "$work/dfload.sh $work/zv-load.dat" \
        "$work/idxwrite $work/gc-load.dat $loaded"
fi
row "conversion to EBCDIC (cp037)" ">= 0.5x iconv" "$fw ebcdic $work/in.seq $work/zv.ebc" \
    "sh -c 'exec iconv -f ISO-8859-1 -t CP037 $work/in.seq >$work/iconv.ebc'"
cmp -s "$work/zv.ebc" "$work/iconv.ebc" || { echo "peers.sh: the two conversions differ"; exit 1; }
