"""#name tables on the Transact-SQL roads, through pyodbc: a temporary table of the connection's session, created,
filled with parameters, read and dropped as applications of the historic servers did; another connection (of the
same user) neither sees it nor reaches it, and may have its own of that name.

Usage: temp_tables_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(a Transact-SQL road, on a fresh data folder: roads.py)
"""
import atexit
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

LIB_DIR = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
ROAD_KEY = sys.argv.pop(1)
ROAD = next(r for r in roads.ROADS if r.key == ROAD_KEY)
SCRATCH = tempfile.mkdtemp(prefix="zv-temp-tables-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH, [ROAD]))

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False


class TempTables(unittest.TestCase):
    def test_a_hash_table_is_the_connections_own(self):
        mine = pyodbc.connect(ROAD.connect_text, autocommit=True)
        twin = pyodbc.connect(ROAD.connect_text, autocommit=True)
        try:
            c = mine.cursor()
            c.execute("create table #work (id int, note varchar(10) null)")
            c.executemany("insert into #work values (?, ?)", [(1, "one"), (2, None)])
            self.assertEqual([tuple(r) for r in c.execute("select id, note from #work order by id")],
                             [(1, "one"), (2, None)])
            t = twin.cursor()
            with self.assertRaises(pyodbc.Error):
                t.execute("select count(*) from #work").fetchall()
            with self.assertRaises(pyodbc.Error):
                t.execute("drop table #work")
            t.execute("create table #work (id int)")
            t.execute("insert into #work values (7)")
            self.assertEqual(c.execute("select count(*) from #work").fetchone()[0], 2)
            c.execute("drop table #work")
            self.assertEqual(t.execute("select id from #work").fetchall()[0][0], 7)
            with self.assertRaises(pyodbc.Error):
                c.execute("select count(*) from #work").fetchall()
        finally:
            twin.close()
            mine.close()


if __name__ == "__main__":
    unittest.main(verbosity=2)
