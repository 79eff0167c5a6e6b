#!/usr/bin/env bash
# No file the tour wrote holds a password it used: every file under the demo folder (odbc.ini files, registry
# hives, traces and their data files, the error logs, generated pages and programs, database files, and the
# transcript of each step that scripts/demo keeps) is searched for each of the tour's passwords. The passwords
# are those the tour's scripts and programs give in connection strings, and those they hand over another way
# (typed to zvdbadmin, given on isql's command line, read from the environment), listed here. Any find fails.
set -euo pipefail
cd "$ZV_ROOT"

passwords=(tiger secret sysadm-demo demo-only)
while IFS= read -r p; do
    passwords+=("$p")
done < <(grep -ohE --exclude="$(basename "$0")" 'PWD *= *[^;"'"'"' )]+' demo/*.sh wirelog/demo/*.cpp setbuilder/tools/*.cpp |
    sed 's/^PWD *= *//')
mapfile -t passwords < <(printf '%s\n' "${passwords[@]}" | sort -u)

# What this step prints is kept with the other transcripts while it searches them: it names no password.
files=$(find "$ZV_DEMO_DIR" -type f | wc -l)
found=0
for i in "${!passwords[@]}"; do
    # -a: database files, traces and data files are searched as text too.
    while IFS= read -r hit; do
        echo "   password no. $((i + 1)) of the tour is in ${hit#"$ZV_DEMO_DIR"/}" >&2
        found=1
    done < <(grep -rlaF -- "${passwords[$i]}" "$ZV_DEMO_DIR" || true)
done
if [ "$found" -ne 0 ]; then
    echo "a file the tour wrote holds one of its passwords" >&2
    exit 1
fi
echo "-- none of the tour's ${#passwords[@]} passwords is in any of the $files files it wrote."
