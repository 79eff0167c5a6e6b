#!/usr/bin/env bash
# docs/using-a-driver.md as a reader follows it: the build installed into a scratch prefix (a sanitizer build with
# ZV_INSTALL_SANITIZED=1 and its run-time preloaded), then every sh block of the page run from there, as written,
# and what each prints compared with the page (scripts/run-doc-blocks).
# Usage: using_a_driver_test.sh SOURCE-DIR BUILD-DIR [SANITIZER-RUN-TIME]
set -eu
src=$1
build=$2
preload=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ZV_INSTALL_SANITIZED=1 cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" ||
    { cat "$work/install.log"; echo "FAIL: the install failed"; exit 1; }
exec "$src/scripts/run-doc-blocks" "$src/docs/using-a-driver.md" "$work/prefix" ${preload:+--preload "$preload"}
