"""A setup field that takes a number refuses anything else at OK, naming the field, and keeps the sheet open.

For each driver with such a field, dsnsetup plays the ODBC administrator's user with an answers file: the data
source's name typed, "abc" typed into the field, OK. The "Warning" box must name the field and the sheet stay
open (back on its first page, the field still holding "abc"); then a number is typed and OK writes it. A run that only cancels after the refusal writes nothing.

Usage: numeric_fields_test.py <source-dir> <build-lib-dir> <zvdbadmin> <dsnsetup>
"""
import configparser
import os
import shutil
import subprocess
import sys
import tempfile

SOURCE_DIR = os.path.abspath(sys.argv[1])
LIB_DIR = os.path.abspath(sys.argv[2])
ADMIN = os.path.abspath(sys.argv[3])
DSNSETUP = os.path.abspath(sys.argv[4])
sys.path.insert(0, os.path.join(SOURCE_DIR, "odbc", "conformance"))
import roads  # noqa: E402

# road: (General page's template, the page holding the field (from 0), that page's template, control, key)
FIELDS = {
    "oracle8": (2, 1, 3, 304, "ArraySize"),
    "oracle7": (2, 1, 3, 309, "PacketSize"),
    "sybase": (2, 3, 4, 308, "ArraySize"),
    "sqlserver": (3, 1, 4, 323, "PacketSize"),
    "ingres": (2, 2, 4, 308, "RepeatedCacheSize"),
    "sqlbase": (2, 1, 3, 307, "LockTimeOut"),
}
NAME = "numbers"


def answers(general, page, template, control, key, then):
    return (f'dialog {general}\n  set 401 "{NAME}"\n  page {page}\n'
            f'dialog {template}\n  set {control} "abc"\n  ok\n'
            f'message ok "{key} takes a whole number"\n'
            f'dialog {general}\n  page {page}\n'
            f'dialog {template}\n  expect-text {control} "abc"\n' + then)


def main():
    failures = []
    for road in roads.ROADS:
        if road.key not in FIELDS:
            continue
        general, page, template, control, key = FIELDS[road.key]
        scratch = tempfile.mkdtemp(prefix="zv-numeric-fields-")
        try:
            env = dict(os.environ, **roads.build(LIB_DIR, ADMIN, scratch, [road]))
            open(env["ODBCINI"], "w").close()
            path = os.path.join(scratch, "answers.txt")
            for then, written in ((f'  set {control} "-12"\n  ok\n', "-12"), ("  cancel\n", None)):
                with open(path, "w") as f:
                    f.write(answers(general, page, template, control, key, then))
                r = subprocess.run([DSNSETUP, "--answers", path, "add", road.driver], env=env, capture_output=True,
                                   text=True, timeout=120)
                if r.returncode != 0:
                    failures.append(f"{road.key}: exit {r.returncode}\n{r.stdout}{r.stderr}")
                    continue
                ini = configparser.ConfigParser(interpolation=None)
                ini.optionxform = str
                ini.read(env["ODBCINI"])
                if written is None:
                    if ini.sections():
                        failures.append(f"{road.key}: a cancelled sheet wrote {ini.sections()}")
                elif not ini.has_section(NAME) or ini[NAME].get(key) != written:
                    failures.append(f"{road.key}: {key} is {dict(ini[NAME]) if ini.has_section(NAME) else None}")
                if written is not None:
                    open(env["ODBCINI"], "w").close()
        finally:
            shutil.rmtree(scratch, ignore_errors=True)
    for f in failures:
        print(f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
