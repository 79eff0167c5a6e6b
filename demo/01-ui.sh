#!/usr/bin/env bash
# The window and dialog stand-in: a two-page wizard run headless, its dialogs answered from an answers file.
set -euo pipefail
. "$(dirname "$0")/common.sh"
dir="$ZV_DEMO_DIR/ui"
mkdir -p "$dir"
touch "$dir/MySet.gs"   # an existing screenset, so the wizard asks before overwriting it

cat > "$dir/answers.txt" <<ANSWERS
# Page 1: clear the name (Next goes away), browse for a new one, refuse then accept the overwrite.
dialog 6604
  set 6608 ""
  expect-buttons none
  click 6609
file "$dir/MySet"
dialog 6604
  expect-text 6608 "$dir/MySet.gs"
  next
message no "already exists"
dialog 6604
  next
message yes "already exists"
# Page 2: MDI, a bad number of windows first, then one within the edit's limit of one character.
dialog 6605
  click 6609
  expect-text 6611 "Enter the number of MDI children:"
  set 6608 "x"
  finish
message ok "between 0 and 9"
dialog 6605
  expect-focus 6608
  set 6608 "42"
  expect-text 6608 "4"
  finish
ANSWERS

echo "--- a wizard answered from $dir/answers.txt"
"$ZV_BUILD/bin/ui_tour" "$dir/answers.txt"

echo
echo "--- the same wizard with answers that do not fit (a message the file did not foresee)"
printf 'dialog 6604\n  set 6608 "%s"\n  next\ndialog 6605\n  finish\n' "$dir/MySet.gs" > "$dir/wrong.txt"
intended "the answers file did not foresee the message, so the wizard stops" "$ZV_BUILD/bin/ui_tour" "$dir/wrong.txt"
