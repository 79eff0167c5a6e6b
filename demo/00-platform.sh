#!/usr/bin/env bash
# The platform pieces: basedemo tours the kernel-service stand-ins of platform/base (byte order, handles,
# profiles, the registry, processes, events and timers, temporary files, modules and string tables); the
# profile and registry files it writes are shown afterwards.
set -euo pipefail
work="$ZV_DEMO_DIR/platform"
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"

"$ZV_BUILD/bin/basedemo" "$work"

echo
echo "-- the profile it wrote: $work/WLK.INI"
sed 's/^/   /' "$work/WLK.INI"
echo
echo "-- the registry hive it wrote: $work/registry/HKEY_CURRENT_USER.reg"
sed 's/^/   /' "$work/registry/HKEY_CURRENT_USER.reg"
