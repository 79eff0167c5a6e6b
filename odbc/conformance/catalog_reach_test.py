"""What the Oracle roads' catalog shows a user who does not trust the other owners, through pyodbc: SQLTables,
SQLColumns and SQLPrimaryKeys list the user's own objects and those it holds a privilege on (directly or as
PUBLIC's), nothing of another owner's private tables; the schema tables behind the catalog are not readable; a
grant shows its table at once and its revoke hides it again.

Usage: catalog_reach_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(an Oracle road, on a fresh data folder: roads.py)
"""
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

LIB_DIR = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
ROAD_KEY = sys.argv.pop(1)
ROAD = next(r for r in roads.ROADS if r.key == ROAD_KEY)
SCRATCH = tempfile.mkdtemp(prefix="zv-catalog-reach-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
os.environ.update(roads.build(LIB_DIR, ADMIN, SCRATCH, [ROAD]))
# The other owner, whose tables the road's user attacks.
subprocess.run([ADMIN, "adduser", os.path.join(SCRATCH, ROAD.key), "HR"], input="hr\n", text=True, check=True,
               capture_output=True)

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False


class CatalogReach(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.hr = pyodbc.connect(f"DSN={ROAD.key};UID=HR;PWD=hr", autocommit=True)
        h = cls.hr.cursor()
        h.execute("CREATE TABLE salaries (id NUMBER(5) PRIMARY KEY, amount NUMBER(9,2))")
        h.execute("CREATE TABLE board (name VARCHAR2(20) PRIMARY KEY, seat NUMBER(2))")
        h.execute("GRANT SELECT ON board TO PUBLIC")
        cls.me = pyodbc.connect(ROAD.connect_text, autocommit=True)
        cls.me.cursor().execute("CREATE TABLE mine (id NUMBER(5) PRIMARY KEY)")

    @classmethod
    def tearDownClass(cls):
        cls.me.close()
        cls.hr.close()

    def hr_tables(self):
        return sorted(r.table_name for r in self.me.cursor().tables(schema="HR"))

    def test_tables_columns_and_keys_list_only_what_is_reachable(self):
        c = self.me.cursor()
        self.assertEqual(self.hr_tables(), ["BOARD"])
        everything = [(r.table_schem, r.table_name) for r in c.tables()]
        self.assertIn(("SCOTT", "MINE"), everything)
        self.assertNotIn(("HR", "SALARIES"), everything)
        self.assertEqual([r.column_name for r in c.columns(table="SALARIES")], [])
        self.assertEqual(sorted({r.table_name for r in c.columns(schema="HR")}), ["BOARD"])
        self.assertEqual([r.column_name for r in c.primaryKeys("SALARIES", schema="HR")], [])
        self.assertEqual([r.column_name for r in c.primaryKeys("BOARD", schema="HR")], ["NAME"])

    def test_the_schema_tables_behind_the_catalog_are_not_readable(self):
        c = self.me.cursor()
        for sql in ("SELECT sql FROM HR.sqlite_master", 'SELECT sql FROM "HR".sqlite_schema',
                    "SELECT name FROM pragma_table_info('SALARIES', 'HR')"):
            with self.assertRaises(pyodbc.Error, msg=sql):
                c.execute(sql).fetchall()

    def test_a_grant_shows_the_table_and_its_revoke_hides_it(self):
        h = self.hr.cursor()
        h.execute("GRANT SELECT ON salaries TO scott")
        try:
            self.assertEqual(self.hr_tables(), ["BOARD", "SALARIES"])
            c = self.me.cursor()
            self.assertEqual([r.column_name for r in c.columns(table="SALARIES", schema="HR")], ["ID", "AMOUNT"])
        finally:
            h.execute("REVOKE SELECT ON salaries FROM scott")
        self.assertEqual(self.hr_tables(), ["BOARD"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
