#!/usr/bin/env bash
# The communications trace: a program makes a few traced calls through libwirelog.so (front calls from two
# threads, network calls, user data, a connection string whose password never reaches the trace), the writer
# thread writes them through the file handler, wlkdump decodes the files, and a first failure reaches the log.
set -euo pipefail
. "$(dirname "$0")/common.sh"
work="$ZV_DEMO_DIR/wirelog"
rm -rf "$work"
mkdir -p "$work"
cd "$work"
export WLKERRLOG="$work"

echo "-- tracing a few calls"
"$ZV_BUILD/bin/wlkdemo" "$ZV_BUILD/lib" "$work/session.trc"

echo
echo "-- the trace file, decoded by wlkdump"
"$ZV_BUILD/bin/wlkdump" session.trc

echo
echo "-- the data file (user data of the send)"
"$ZV_BUILD/bin/wlkdump" sessiond.trc

echo
echo "-- the error log"
intended_shown "wlkdemo causes three errors on purpose: net code 4, which has no layout (logged as 20008), and the first failures 5014 and 1000; the log holds the three"
sed 's/^/   |  /' wlkerr.log

if grep -q hunter2 session.trc wlkerr.log; then
    echo "the password reached the trace file or the error log" >&2
    exit 1
fi
