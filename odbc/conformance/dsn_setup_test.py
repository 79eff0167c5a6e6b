"""A data source made through one driver's own setup dialog, as a user of the ODBC administrator makes it.

dsnsetup calls the installer (SQLConfigDataSource) with a window and no data source name; the driver's setup sheet
opens and an answers file plays the user: the name typed on the General page, the road's settings typed on the
pages that hold them, the lists checked for their choices, Help pressed on every settings page, OK. The data source
must then be in odbc.ini with the keys the dialog set, and isql must connect through it. Before that, OK must be
refused while the name is empty (the sheet is cancelled and nothing is written).

Usage: dsn_setup_test.py <build-lib-dir> <zvdbadmin> <dsnsetup> <isql> <road>
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

NAME = "typed source"

# Per road: the pages' steps after the name is typed (the General page is open), the help contexts of the settings
# pages in order, and the keys odbc.ini must then hold (besides Driver). "{folder}" is the road's data folder.
SETUPS = {
    "oracle8": dict(
        steps="""dialog 2
  set 300 "ORA8"
  click 9
  page 1
dialog 3
  expect-text 304 "60000"
  expect-text 316 "SQL_TXN_READ_COMMITTED"
  choose 316 "SQL_TXN_SERIALIZABLE"
  choose 316 "SQL_TXN_READ_COMMITTED"
  expect-checked 313
  set 301 "SCOTT"
  click 9
""",
        help=[505, 507],
        keys=dict(ServerName="ORA8", LogonID="SCOTT", ArraySize="60000",
                  DefaultIsolationLevel="SQL_TXN_READ_COMMITTED", ApplicationUsingThreads="1")),
    "oracle7": dict(
        steps="""dialog 2
  set 300 "ORA7"
  click 9
  page 1
dialog 3
  choose 304 "0 - NoWait"
  choose 304 "-1 - Wait"
  set 301 "SCOTT"
  set 309 "512"
  click 9
""",
        help=[505, 507],
        keys=dict(ServerName="ORA7", LogonID="SCOTT", LockTimeOut="-1 - Wait", PacketSize="512", ArraySize="60000"),
        drawn=[(304, "0 - NoWait", "LockNoTimeOut"), (304, "-1 - Wait", "LockTimeOut")]),
    "sybase": dict(
        steps="""dialog 2
  set 300 "SYB"
  set 304 "pubs"
  click 9
  page 1
dialog 3
  click 9
  page 2
dialog 5
  set 301 "pubs"
  click 9
  page 3
dialog 4
  expect-text 315 "1 - Partial"
  choose 316 "1 - Direct"
  choose 316 "0 - Cursor"
  click 9
""",
        help=[505, 507, 511, 510],
        keys=dict(ServerName="SYB", Database="pubs", LogonID="pubs", OptimizePrepare="1 - Partial",
                  SelectMethod="0 - Cursor")),
    "sqlserver": dict(
        steps="""dialog 3
  set 304 "MSS"
  set 305 "pubs"
  click 9
  page 1
dialog 4
  expect-text 311 "1 - Cancel"
  choose 311 "2 - Close"
  choose 311 "1 - Cancel"
  check 324
  expect-disabled 308
  uncheck 324
  expect-enabled 308
  set 308 "pubs"
  click 9
""",
        help=[505, 507],
        keys=dict(ServerName="MSS", Database="pubs", LogonID="pubs", Cancel="1 - Cancel", UseNTAuthentication="0"),
        drawn=[(311, "0 - Fetch All", "CancelBehaviour"), (311, "1 - Cancel", "CancelBehaviour"),
               (311, "2 - Close", "CancelBehaviour")]),
    "ingres": dict(
        steps="""dialog 2
  set 305 "ING1"
  set 301 "pubs"
  click 9
  page 1
dialog 3
  expect-text 307 "0 - INGRES SQL"
  expect-text 317 "1 - Page"
  choose 317 "0 - Row"
  set 302 "pubs"
  click 9
  page 2
dialog 4
  choose 309 "1 - Singleton Selects"
  click 9
""",
        help=[505, 507, 507],
        keys=dict(ServerName="ING1", Database="pubs", LogonID="pubs", LockMode="0 - Row",
                  RepeatedSelects="1 - Singleton Selects", SQLGrammar="0 - INGRES SQL")),
    "ingres2": dict(
        steps="""dialog 2
  set 305 "ING2"
  set 301 "pubs"
  click 9
  page 1
dialog 3
  expect-text 307 "0 - INGRES SQL"
  choose 309 "2 - All Selects"
  set 302 "pubs"
  click 9
""",
        help=[505, 507],
        keys=dict(ServerName="ING2", Database="pubs", LogonID="pubs", RepeatedSelects="2 - All Selects")),
    "sqlbase": dict(
        steps="""dialog 2
  set 301 "ISLAND"
  click 9
  page 1
dialog 3
  set 300 "SERVER1"
  set 302 "SYSADM"
  choose 311 "1 - Release"
  click 9
""",
        help=[505, 507],
        keys=dict(Database="ISLAND", ServerName="SERVER1", LogonID="SYSADM", ReleasePlan="1 - Release",
                  LockTimeOut="300"),
        drawn=[(311, "0 - Hold Plan", "ReleasePlan"), (311, "1 - Release", "ReleasePlan")]),
    "progress": dict(
        steps="""dialog 3
  set 100 "sports"
  set 101 "sports"
  click 9
  page 1
dialog 5
  expect-text 105 "TCP"
  choose 105 "SPX"
  set 106 "PRO"
  set 107 "localhost"
  click 9
  page 2
dialog 6
  choose 108 "Via Server"
  expect-enabled 110
  expect-disabled 112
  choose 108 "Direct"
  expect-disabled 110
  set 112 "{folder}"
  choose 120 "UNIX"
  click 9
  page 3
dialog 4
  expect-text 124 "SQL_TXN_READ_UNCOMMITTED"
  uncheck 116
  expect-disabled 117
  click 9
""",
        help=[505, 516, 517, 507],
        keys=dict(Database="sports", LogonID="sports", OIDProtocol="SPX", OIDService="PRO", OIDHost="localhost",
                  DBAccessMode="Direct", DBPath="{folder}", DatabaseOS="UNIX")),
}

# The General page's template of each road's driver (the first page of its sheet), and the page, template and
# control of its "Translate..." button.
GENERAL = {"sqlserver": 3, "progress": 3}
TRANSLATE = {"oracle8": (1, 3, 307), "oracle7": (1, 3, 308), "sybase": (1, 3, 318), "sqlserver": (1, 4, 303),
             "ingres": (1, 3, 312), "ingres2": (1, 3, 312), "sqlbase": (1, 3, 310), "progress": (3, 4, 114)}


def answers(road, folder, name):
    """The answers that make `name` through the road's setup sheet (the dialog's steps, then OK)."""
    return (f"dialog {GENERAL.get(road.key, 2)}\n  expect-focus 401\n  set 401 \"{name}\"\n"
            f"  set 402 \"made by its dialog\"\n" + SETUPS[road.key]["steps"].replace("{folder}", folder) + "  ok\n")


def run(args, env, **kw):
    return subprocess.run(args, env=env, capture_output=True, text=True, **kw)


def main():
    lib_dir, admin, dsnsetup, isql = (os.path.abspath(a) for a in sys.argv[1:5])
    road = next(r for r in roads.ROADS if r.key == sys.argv[5])
    setup = SETUPS[road.key]
    scratch = tempfile.mkdtemp(prefix="zv-dsn-setup-")
    failures = []
    try:
        env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
        with open(env["ODBCINI"], "w"):
            pass  # no data source yet: the dialog makes it
        folder = os.path.join(scratch, road.key)
        general = GENERAL.get(road.key, 2)

        # OK is refused while the name is empty; the sheet is cancelled and nothing is written. On the way,
        # "Translate..." with no translator installed shows why in the "Warning" box.
        page, template, button = TRANSLATE[road.key]
        refused = os.path.join(scratch, "refused.txt")
        with open(refused, "w") as f:
            f.write(f"dialog {general}\n  expect-disabled 1\n  set 401 \"x\"\n  expect-enabled 1\n")
            if road.key == "progress":
                f.write('  set 100 "db"\n')  # the General page is left only with a database name
            f.write(f"  page {page}\ndialog {template}\n  click {button}\n"
                    f"message ok \"No translator is installed\"\ndialog {template}\n  page 0\n"
                    f"dialog {general}\n  set 401 \"\"\n  expect-disabled 1\n  cancel\n")
        r = run([dsnsetup, "--answers", refused, "add", road.driver], env)
        if r.returncode != 0:  # a cancelled sheet ran without error: ConfigDSN answers TRUE
            failures.append(f"an empty name: exit {r.returncode}, expected 0\n{r.stdout}{r.stderr}")
        if open(env["ODBCINI"]).read().strip():
            failures.append("an empty name wrote to odbc.ini:\n" + open(env["ODBCINI"]).read())

        # The name typed on the General page, the settings on their pages, Help on each, OK.
        answers_file = os.path.join(scratch, "answers.txt")
        with open(answers_file, "w") as f:
            f.write(answers(road, folder, NAME))
        r = run([dsnsetup, "--answers", answers_file, "add", road.driver], env)
        if r.returncode != 0:
            failures.append(f"the dialog: exit {r.returncode}\n{r.stdout}{r.stderr}")
        helps = [int(line.rsplit(" ", 1)[1]) for line in r.stdout.splitlines() if line.startswith("help: ")]
        if helps != setup["help"]:
            failures.append(f"help contexts {helps}, expected {setup['help']}")
        # Owner-drawn lists: each item measured 20 high and drawn with the control's key.
        drawn = [line for line in r.stdout.splitlines() if line.startswith("drawn: ")]
        want_drawn = [f'drawn: control {c} item "{item}" key {key} height 20' for c, item, key in setup.get("drawn", [])]
        if drawn != want_drawn:
            failures.append(f"owner-drawn items {drawn}, expected {want_drawn}")
        if any(not line.split(" ")[1].endswith(".HLP") for line in r.stdout.splitlines() if line.startswith("help: ")):
            failures.append("a help file is not named like the library with HLP:\n" + r.stdout)

        ini = configparser.ConfigParser(interpolation=None, strict=False)
        ini.optionxform = str
        ini.read(env["ODBCINI"])
        if NAME not in ini:
            failures.append(f"odbc.ini has no [{NAME}]:\n" + open(env["ODBCINI"]).read())
        else:
            section = ini[NAME]
            want = dict(setup["keys"], Driver=road.driver, Description="made by its dialog")
            for key, value in want.items():
                value = value.replace("{folder}", folder)
                if section.get(key) != value:
                    failures.append(f"[{NAME}] {key}={section.get(key)!r}, expected {value!r}")
            if any(k.upper() in ("PWD", "PASSWORD") for k in section):
                failures.append(f"[{NAME}] holds a password")

        # A connection through the data source the dialog made; "help" lists the tables (SQLTables).
        r = run([isql, "-b", NAME, road.user, road.password], env, input="help\n", timeout=120)
        if r.returncode != 0:
            failures.append(f"isql through [{NAME}]: exit {r.returncode}\n{r.stdout}{r.stderr}")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print("FAIL:", f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
