"""Runs param_cases_client (C, over unixODBC) on one road's fresh data folder with the dialect's column types:
binary parameters given as hexadecimal text, a keyset cursor over a SELECT with a marker, a long value read
after each execution of a prepared SELECT, and a date marker of a SELECT described before it runs.

Usage: param_cases_test.py <build-lib-dir> <zvdbadmin> <param_cases_client> <road>
"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

# Connection keys a case needs: SQL Server offers keyset cursors when they are enabled.
EXTRA_KEYS = {"sqlserver": ";EnableScrollableCursors=1"}
# Cases a driver's design leaves out, with the reason its document gives.
LIMITS = {
    ("sqlbase", "long_bin"): "the driver takes no LONGVARBINARY parameter (HYC00, its message 1210)",
}

lib_dir, admin, client = (os.path.abspath(a) for a in sys.argv[1:4])
road = next(r for r in roads.ROADS if r.key == sys.argv[4])
scratch = tempfile.mkdtemp(prefix="zv-param-cases-")
try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    types = roads.TYPES[road.dialect]
    sys.exit(subprocess.run([client, road.connect_text + EXTRA_KEYS.get(road.key, ""), types["int"],
                             types["bin"] or "-",
                             "-" if (road.key, "long_bin") in LIMITS else types["long_bin"] or "-",
                             types["long_text"] or "-",
                             types["date"]], env=env).returncode)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
