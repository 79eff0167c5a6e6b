#!/usr/bin/env bash
# The Tools menu plug-in: toolbelt_tour loads libtoolbelt.so into the workbench host, builds the Tools popup
# from tools stored in the registry, expands macros into a program's arguments (a file name that a shell would
# run as code stays one argument), runs a JScript tool that reaches the IDE through an automation object, and
# reports a script error with its line. Then the `workbench` command runs the same program tool.
set -euo pipefail
work="$ZV_DEMO_DIR/tools"
rm -rf "$work"
mkdir -p "$work"
export ZV_REGISTRY_DIR="$work/registry"

"$ZV_BUILD/bin/toolbelt_tour" "$ZV_BUILD/lib/libtoolbelt.so" "$work"

echo
echo "-- the user tools as the registry holds them ($work/registry/HKEY_CURRENT_USER.reg):"
sed 's/^/   /' "$work/registry/HKEY_CURRENT_USER.reg"

echo
echo "-- the workbench command runs tool 34500 with another current file:"
printf 'hello\n' > "$work/src/notes.txt"
rm -rf "$work/target"
"$ZV_BUILD/bin/workbench" --profile "$work/workbench.ini" \
    --prop "FileSel=$work/src/notes.txt" --prop "TargetDir=$work/target/" \
    "$ZV_BUILD/lib/libtoolbelt.so" 34500 | sed 's/^/   /'
for i in $(seq 1 100); do [ -e "$work/target/notes.txt" ] && break; sleep 0.05; done
echo "   target folder: $(ls "$work/target" | tr '\n' ' ')"
