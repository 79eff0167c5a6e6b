"""Runs translate_cases_client (C, over unixODBC) on one road's fresh data folder with the dialect's column types:
statements, markers' values, rows bound and in pieces, and a long value, in code page 037 on the application's
side through the code page 037 translator, ISO-8859-1 in the data source.

Usage: translate_cases_test.py <build-lib-dir> <zvdbadmin> <translate_cases_client> <translator library> <road>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

lib_dir, admin, client, translator = (os.path.abspath(a) for a in sys.argv[1:5])
road = next(r for r in roads.ROADS if r.key == sys.argv[5])
scratch = tempfile.mkdtemp(prefix="zv-translate-cases-")
try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    types = roads.TYPES[road.dialect]
    sys.exit(subprocess.run([client, road.connect_text, translator, types["int"], types["text"],
                             types["long_text"] or "-"], env=env).returncode)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
