"""Runs one C client (over unixODBC) on one road's fresh data folder, giving it the connection text, the dialect
and the dialect's integer, character and long character column types (empty where it has none).

Usage: road_client_test.py <build-lib-dir> <zvdbadmin> <client> <road>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

lib_dir, admin, client = (os.path.abspath(a) for a in sys.argv[1:4])
road = next(r for r in roads.ROADS if r.key == sys.argv[4])
scratch = tempfile.mkdtemp(prefix="zv-road-client-")
try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    types = roads.TYPES[road.dialect]
    sys.exit(subprocess.run([client, road.connect_text, road.dialect, types["int"], types["text"],
                             types["long_text"] or ""], env=env).returncode)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
