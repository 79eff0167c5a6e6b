#!/usr/bin/env bash
# Data sources made through each driver's own setup dialog, as the ODBC administrator makes them: dsnsetup asks the
# installer to add a data source with a window and no name, the driver's setup sheet opens, and an answers file
# plays the user (the name typed on the General page, the settings on their pages, OK). Each of the eight drivers'
# data sources is then listed in odbc.ini with the keys its dialog set, and isql connects through it. Last, a name
# left empty: the sheet's OK stays disabled, so the user can only cancel, and nothing is written.
set -euo pipefail
work="$ZV_DEMO_DIR/dsn-setup"
rm -rf "$work"
mkdir -p "$work"
/usr/bin/python3 - "$ZV_BUILD/lib" "$ZV_BUILD/bin/zvdbadmin" "$ZV_BUILD/bin/dsnsetup" "$work" <<'PY'
import os, subprocess, sys
sys.path.insert(0, os.path.join(os.environ["ZV_ROOT"], "odbc", "conformance"))
import roads, dsn_setup_test as setup

lib, admin, dsnsetup, work = sys.argv[1:5]
env = dict(os.environ, **roads.build(lib, admin, work))
open(env["ODBCINI"], "w").close()  # the dialogs make every data source
print(f"-- eight drivers in {env['ODBCSYSINI']}/odbcinst.ini, an empty odbc.ini")
for road in roads.ROADS:
    name = f"{road.key} by dialog"
    answers = os.path.join(work, f"{road.key}.answers")
    with open(answers, "w") as f:
        f.write(setup.answers(road, os.path.join(work, road.key), name))
    print(f"\n-- {road.driver}: its setup sheet, answered from {os.path.basename(answers)}")
    r = subprocess.run([dsnsetup, "--answers", answers, "add", road.driver], env=env, capture_output=True, text=True)
    for line in r.stdout.splitlines():
        print("   " + line)
    if r.returncode != 0:
        sys.exit(f"dsnsetup failed ({r.returncode}):\n{r.stderr}")
    section, lines = None, []
    for line in open(env["ODBCINI"]):
        if line.startswith("["):
            section = line.strip()[1:-1]
        if section == name:
            lines.append(line.rstrip())
    print("   odbc.ini:")
    for line in lines:
        print("     " + line)
    r = subprocess.run(["isql", "-b", name, road.user, road.password], env=env, input="help\n", capture_output=True,
                       text=True, timeout=120)
    if r.returncode != 0:
        sys.exit(f"isql could not connect through [{name}]:\n{r.stdout}{r.stderr}")
    # isql's "help" lists the tables the user sees: a heading row, then one row per table, in a box.
    rows = max(0, sum(1 for line in r.stdout.splitlines() if line.startswith("| ")) - 1)
    print(f"   isql connected through [{name}]; its list of tables (isql's help) has {rows} row{'s' * (rows != 1)}")

print("\n-- an empty name: OK stays disabled, the user cancels, nothing is written")
road = roads.ROADS[0]
refused = os.path.join(work, "empty-name.answers")
with open(refused, "w") as f:
    f.write('dialog 2\n  set 401 ""\n  expect-disabled 1\n  cancel\n')
before = open(env["ODBCINI"]).read()
r = subprocess.run([dsnsetup, "--answers", refused, "add", road.driver], env=env, capture_output=True, text=True)
print(f"   dsnsetup exit {r.returncode}; odbc.ini {'unchanged' if open(env['ODBCINI']).read() == before else 'CHANGED'}")
# A cancelled sheet ran without error: the installer answers TRUE, and nothing is written.
if r.returncode != 0 or open(env["ODBCINI"]).read() != before:
    sys.exit("an empty name was not refused")
PY
