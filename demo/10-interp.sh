#!/usr/bin/env bash
# The intermediate-code interpreter: the example programs are assembled with icasm and run with both runners,
# icrun_mt (the multi-threaded run-time) and icrun_st (the single-threaded one); each run shows what the program
# displayed and its exit status.
set -uo pipefail
work="$ZV_DEMO_DIR/interp"
rm -rf "$work"
mkdir -p "$work"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
examples="$here/tools/icasm/examples"
programs="$here/interp/tests/programs"

for source in "$examples"/{hello,perform,caller,callee,jumps,overlay,upper,interest}.ics \
              "$programs"/{wide,editing,table,calls,error-frame,error-fatal,recur-a,recur-b,divide,datacheck,locale,codearea}.ics; do
    name=$(basename "$source" .ics)
    "$ZV_BUILD/bin/icasm" -o "$work/$name.int" "$source" || exit 1
done
echo "assembled into $work: $(cd "$work" && ls | tr '\n' ' ')"

run() {
    local what=$1 program=$2
    for runner in icrun_mt icrun_st; do
        echo
        echo "-- $what: $runner $program.int"
        ZV_PROGRAM_PATH="$work" "$ZV_BUILD/bin/$runner" "$work/$program.int" 2>&1 | sed 's/^/   /'
        echo "   (exit status ${PIPESTATUS[0]})"
    done
}

run "a greeting shown three times by a performed paragraph" hello
run "a perform loop, a perform of a range and GO TO DEPENDING (stop run 12)" perform
run "a call with two parameters by reference, a return value and a cancel" caller
run "CBL_SETJUMP, then CBL_LONGJUMP from a performed paragraph" jumps
run "paragraphs in two overlay segments, read from OVERLAY.i50 and OVERLAY.i51" overlay
run "a call frame with a by-value length, to the run-time's CBL_TOUPPER" upper
run "short-form arithmetic on items of mixed widths (1 to 8 bytes)" wide
run "compound interest: decimal arithmetic, rounding to the cent, numeric editing" interest
run "alphanumeric moves, compares and class tests; numbers moved and edited" editing
run "tables by subscript: a binary item, row and column by numeric items, an index name, a summing loop" table
run "call values into floating-point returning items; lengths passed by value through parameter slots" calls
run "A calls B, which calls A again while A's first run is active" recur-a
run "an index out of range with the program's error frame armed but no user error handler: the run-time reports it" error-frame
run "the same error without an error frame: the run unit ends, the error and its place reported" error-fatal

# The run-time's switches: the same programs without and with a switch, from ZV_RUNTIME or after --runtime.
switched() {
    local what=$1 program=$2 switches=$3
    for runner in icrun_mt icrun_st; do
        echo
        echo "-- $what: $runner --runtime $switches $program.int"
        ZV_PROGRAM_PATH="$work" "$ZV_BUILD/bin/$runner" --runtime "$switches" "$work/$program.int" 2>&1 | sed 's/^/   /'
        echo "   (exit status ${PIPESTATUS[0]})"
    done
}
run "a division by zero without the divide check: the target is left as it was" divide
switched "the same division with the run-time's divide check: error 48" divide divide-check
run "text that is not digits edited into ZZ9 without the data check" datacheck
switched "the same with the run-time's data check: error 163" datacheck data-check
echo
echo "-- an unknown switch in ZV_RUNTIME stops the runner before it loads anything"
ZV_RUNTIME=divide-chek "$ZV_BUILD/bin/icrun_st" "$work/divide.int" 2>&1 | sed 's/^/   /'
echo "   (exit status ${PIPESTATUS[0]})"
run "a program whose decimal point is a comma, whose currency sign is # and whose alphabet puts vowels first" locale
run "an entry-relative code area: constants before the code, an item past the code area" codearea
