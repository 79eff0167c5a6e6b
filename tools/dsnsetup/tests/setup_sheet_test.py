"""A data source's setup sheet through dsnsetup, its dialog played by an answers file, on one road:

- the General page is marked changed when it is shown (the sheet's Apply is enabled), and the sheet's Help button
  asks for the driver's help file at the General page's context (505); on the About page it is disabled;
- the About page shows the driver library's file name, date and size (controls 605 to 608);
- OK on the About page writes the data source again with the keys its driver's pages hold, and no key that none of
  its pages has (PROGRESS: DatabaseOS is kept, no ApplicationUsingThreads appears).

Usage: setup_sheet_test.py <build-lib-dir> <zvdbadmin> <dsnsetup> <road>
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "odbc", "conformance"))
import roads  # noqa: E402

# Per road: the General page's template, the About page's index in the sheet and its template, and the keys the
# data source must hold after OK (None: must be absent).
SHEETS = {
    "oracle8": (2, 2, 10, {}),
    "oracle7": (2, 2, 10, {}),
    "sybase": (2, 4, 10, {}),
    "sqlserver": (3, 2, 10, {}),
    "ingres": (2, 3, 10, {}),
    "ingres2": (2, 2, 10, {}),
    "sqlbase": (2, 2, 10, {}),
    "progress": (3, 4, 7, {"DatabaseOS": "UNIX", "ApplicationUsingThreads": None, "DBAccessMode": "Direct"}),
}

APPLY, HELP = 0x3021, 9  # the sheet's Apply and Help buttons

lib_dir, admin, dsnsetup = (os.path.abspath(a) for a in sys.argv[1:4])
road = next(r for r in roads.ROADS if r.key == sys.argv[4])
general, about_index, about_template, keys = SHEETS[road.key]
scratch = tempfile.mkdtemp(prefix="zv-setup-sheet-")
failures = []


def check(cond, what):
    if not cond:
        failures.append(what)
        print("FAILED:", what, file=sys.stderr)


try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    library = os.path.join(lib_dir, road.library)
    day = time.strftime("%Y-%m-%d", time.localtime(os.path.getmtime(library)))
    answers = os.path.join(scratch, "about.answers")
    with open(answers, "w") as f:
        f.write(f"""dialog {general}
  expect-enabled {APPLY}
  help
  page {about_index}
dialog {about_template}
  expect-disabled {HELP}
  expect-text 605 "{road.library}"
  expect-text 607 "{day}"
  expect-text 608 "{os.path.getsize(library)}"
  ok
""")
    run = subprocess.run([dsnsetup, "--answers", answers, "config", road.driver, f"DSN={road.key}"],
                         env=env, capture_output=True, text=True)
    check(run.returncode == 0, f"the About page shows the library and the sheet is applied (exit {run.returncode}):"
                               f" {run.stderr.strip()}")
    help_file = os.path.splitext(road.library)[0] + ".HLP"
    helps = [line.split()[1:] for line in run.stdout.splitlines() if line.startswith("help: ")]
    check([[os.path.basename(h[0])] + h[1:] for h in helps] == [[help_file, "context", "505"]],
          f"the sheet's Help asks for {help_file} at context 505 once, not {helps}")
    ini = configparser.ConfigParser(interpolation=None, strict=False)
    ini.optionxform = str
    ini.read(env["ODBCINI"])
    section = ini[road.key] if ini.has_section(road.key) else {}
    for key, want in keys.items():
        got = section.get(key)
        check(got == want, f"{key} is {want!r} after OK, not {got!r}")
finally:
    shutil.rmtree(scratch, ignore_errors=True)

print(f"setup sheet of {road.key}: {'ok' if not failures else f'{len(failures)} failed'}")
sys.exit(1 if failures else 0)
