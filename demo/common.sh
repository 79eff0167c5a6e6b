# Shared by the tour's steps (sourced): how a step shows a failure it causes on purpose.
#
#   intended WHAT COMMAND...   runs COMMAND (its standard input is the caller's), which is meant to fail: prints
#                              "   [intended failure] WHAT", then what the command printed, indented under it. The
#                              step stops when the command succeeds instead, since then the tour showed nothing.
#   intended_shown WHAT        a heading alone, for a failure a program reports by itself and then goes on (an
#                              error log, an isql session that carries on after a refused statement).
intended() {
    local what=$1 out rc=0
    shift
    out=$("$@" 2>&1) || rc=$?
    echo "   [intended failure] $what"
    [ -z "$out" ] || sed 's/^/   |  /' <<<"$out"
    if [ "$rc" -eq 0 ]; then
        echo "   ... but it succeeded: the tour meant it to fail" >&2
        return 1
    fi
}
intended_shown() { echo "   [intended failure] $1"; }
