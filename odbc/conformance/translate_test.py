"""Runs translate_client (C, over unixODBC) on one road's fresh data folder: the translation attributes on every
road, and on the roads whose driver passes its statement text and rows through the translator, a value sent and
read through the code page 037 translator comes back byte for byte while the data source holds it in ISO-8859-1.

Usage: translate_test.py <build-lib-dir> <zvdbadmin> <translate_client> <translator library> <road>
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
# The drivers whose statement text and fetched rows go through the connection's translator.
TRANSLATING = {"sqlbase", "progress"}
scratch = tempfile.mkdtemp(prefix="zv-translate-")
try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    types = roads.TYPES[road.dialect]
    mode = ["value"] if road.key in TRANSLATING else []
    sys.exit(subprocess.run([client, road.connect_text, translator, types["int"], types["text"], *mode],
                            env=env).returncode)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
