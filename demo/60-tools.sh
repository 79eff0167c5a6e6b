#!/usr/bin/env bash
# The Tools menu plug-in: toolbelt_tour loads libtoolbelt.so into the workbench host, builds the Tools popup
# from tools stored in the registry, expands macros into a program's arguments (a file name that a shell would
# run as code stays one argument), runs a JScript tool that reaches the IDE through an automation object, and
# reports a script error with its line. Then the `workbench` command runs the same program tool, and a VBScript
# script is created with New Script, filled in, and run from the Available Scripts dialog and as a tool, its
# message boxes answered from answers files; its error is reported with its line and column.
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

# A VBScript script (.scr), the library's own language: New Script writes it into the default script directory,
# the user fills it in, then it runs from the Available Scripts dialog and as the tool Scripts!Hello (34503).
echo
echo "-- Tools > Scripts..., New...: a script Hello in no file named, so in the default script directory:"
cat > "$work/new-script.ans" <<ANSWERS
dialog 2724
  click 2728
dialog 2731
  set 2733 "Hello"
  set 2734 "greets the user and counts"
  click 1
ANSWERS
"$ZV_BUILD/bin/workbench" --profile "$work/workbench.ini" --answers "$work/new-script.ans" \
    "$ZV_BUILD/lib/libtoolbelt.so" 34590 | sed 's/^/   /'
sed 's/^/   | /' "$work/scripts/Hello.scr"

echo
echo "-- the user writes its body in the editor:"
body=$(mktemp)
cat > "$body" <<'SCRIPT'
    who = "world"
    answer = MsgBox("Hello, " & UCase(who) & "!" & vbCrLf & "Shall I count to three?", vbYesNo + vbQuestion, "Hello.scr")
    If answer = vbYes Then
        counted = ""
        For i = 1 To 3
            counted = counted & i & " "
        Next
        MsgBox "Counted: " & Trim(counted) & " (" & Len(counted) & " characters)"
    Else
        MsgBox "Not counting."
    End If
SCRIPT
sed -i "/'TO DO : add your script source here/{
r $body
d
}" "$work/scripts/Hello.scr"
rm -f "$body"
cat >> "$work/scripts/Hello.scr" <<'SCRIPT'
Sub Average()
'DESCRIPTION: divides by the number of nothing
    total = 10
    MsgBox "Average: " & total / (Len("") * 2)
End Sub
SCRIPT
sed 's/^/   | /' "$work/scripts/Hello.scr"

echo
echo "-- run from the library (Available Scripts: select Hello, Run), answering Yes:"
cat > "$work/run-script.ans" <<ANSWERS
dialog 2724
  tree 2725 "$work/scripts/Hello.scr" "Hello"
  expect-text 2730 " greets the user and counts"
  click 2726
message yes "Shall I count to three?"
message ok "Counted: 1 2 3"
ANSWERS
"$ZV_BUILD/bin/workbench" --profile "$work/workbench.ini" --answers "$work/run-script.ans" --transcript \
    "$ZV_BUILD/lib/libtoolbelt.so" 34590 | sed 's/^/   /'

echo
echo "-- run as the tool Scripts!Hello (34503), answering No:"
cat > "$work/run-tool.ans" <<ANSWERS
message no "Shall I count to three?"
message ok "Not counting."
ANSWERS
"$ZV_BUILD/bin/workbench" --profile "$work/workbench.ini" --answers "$work/run-tool.ans" --transcript \
    "$ZV_BUILD/lib/libtoolbelt.so" 34503 | sed 's/^/   /'

echo
echo "-- Average divides by zero: the error names its line and column (answered No: the editor stays shut):"
cat > "$work/run-error.ans" <<ANSWERS
dialog 2724
  tree 2725 "$work/scripts/Hello.scr" "Average"
  click 2726
message no "Division by zero"
ANSWERS
"$ZV_BUILD/bin/workbench" --profile "$work/workbench.ini" --answers "$work/run-error.ans" --transcript \
    "$ZV_BUILD/lib/libtoolbelt.so" 34590 | sed 's/^/   /'
