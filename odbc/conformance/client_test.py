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

# The limits each driver's document lists that the C client's checks allow for (see matrix_client.c), each with
# its reason.
CLIENT_LIMITS = {
    # the client tells only whether a statement touched rows; no stored procedures; no row changes by SQLSetPos;
    # no SQLSpecialColumns
    "progress": "count-unknown,no-setpos,no-procedures,no-best-rowid",
    # the driver offers no row changes through SQLSetPos (HYC00)
    "oracle8": "no-setpos", "sybase": "no-setpos",
    # the same; the packet sizes are 1024, 2048, 4096 and 8192, another is changed as it is set
    "oracle7": "no-setpos,packet-sizes",
    # no row changes by SQLSetPos; the tuple identifier (TID) is the only row identifier and serves the current row
    # only (a MODIFY moves rows)
    "ingres": "no-setpos,rowid-current-row", "ingres2": "no-setpos,rowid-current-row",
    # no stored procedures in the data source; no row changes by SQLSetPos; SQLSpecialColumns answers the ROWID
    # as the row version (SQL_ROWVER) only
    "sqlbase": "no-setpos,no-procedures,no-best-rowid",
}
# Connection keys a case needs: SQL Server offers keyset cursors when they are enabled.
EXTRA_KEYS = {"sqlserver": ";EnableScrollableCursors=1"}

lib_dir, admin, client = (os.path.abspath(a) for a in sys.argv[1:4])
road = next(r for r in roads.ROADS if r.key == sys.argv[4])
scratch = tempfile.mkdtemp(prefix="zv-conformance-c-")
try:
    env = dict(os.environ, **roads.build(lib_dir, admin, scratch, [road]))
    types = roads.TYPES[road.dialect]
    sys.exit(subprocess.run([client, road.connect_text + EXTRA_KEYS.get(road.key, ""), types["int"], types["text"],
                             types["long_text"] or "-", CLIENT_LIMITS.get(road.key, ""), road.dialect],
                            env=env).returncode)
finally:
    shutil.rmtree(scratch, ignore_errors=True)
