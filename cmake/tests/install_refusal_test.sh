#!/usr/bin/env bash
# What a new user meets after the two commands: README's install line names the folder that installs (the one
# scripts/demo configures, without sanitizers), and installing the sanitizer build of scripts/test refuses with a
# sentence naming that folder, writing nothing.
# Usage: install_refusal_test.sh SOURCE-DIR SANITIZER-BUILD-DIR
set -u
src=$1
build=$2
fail=0
bad() { echo "FAIL: $*"; fail=1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# README's install line, and the folder scripts/demo builds
line=$(grep -o 'cmake --install [^ `]*' "$src/README.md" | head -n 1)
named=${line#cmake --install }
[ -n "$named" ] || bad "README has no install line"
configure=$(grep -E 'cmake -S \. -B ' "$src/scripts/demo" | head -n 1)
demo_build=$(sed -E 's/.*-B ([^ ]+).*/\1/' <<<"$configure")
[ "$named" = "$demo_build" ] || bad "README installs '$named', but scripts/demo builds '$demo_build'"
if grep -q ZV_SANITIZE <<<"$configure"; then bad "scripts/demo's build has sanitizers: $configure"; fi

# The sanitizer build refuses, with the folder to install; nothing is written to the prefix.
out=$(env -u ZV_INSTALL_SANITIZED cmake --install "$build" --prefix "$work/prefix" 2>&1); rc=$?
out=$(tr -s ' \n' '  ' <<<"$out")  # CMake wraps its message
[ "$rc" -ne 0 ] || bad "installing the sanitizer build succeeded"
grep -q "install the plain build instead" <<<"$out" || bad "no sentence naming what to install: $out"
grep -q "cmake --install $demo_build --prefix PREFIX" <<<"$out" || bad "the refusal does not name $demo_build: $out"
[ ! -e "$work/prefix/bin" ] || bad "the refused install wrote programs"
[ "$fail" -eq 0 ] && echo "install refusal: README's line and the sanitizer build's refusal hold"
exit "$fail"
