"""Runs matrix_client (C, over unixODBC) on one road's fresh data folder with the dialect's column types.

Usage: client_test.py <build-lib-dir> <zvdbadmin> <matrix_client> <road>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

# The limits each driver's document lists that the C client's checks allow for (see matrix_client.c).
CLIENT_LIMITS = {"progress": "count-unknown"}

lib_dir, admin, client = (os.path.abspath(a) for a in sys.argv[1:4])
road = next(r for r in roads.ROADS if r.key == sys.argv[4])
scratch = tempfile.mkdtemp(prefix="zv-conformance-c-")
try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    types = roads.TYPES[road.dialect]
    sys.exit(subprocess.run([client, road.connect_text, types["int"], types["text"], types["long_text"] or "-",
                             CLIENT_LIMITS.get(road.key, "")],
                            env=env).returncode)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
