"""What one cursor of a connection did, another cursor of the same connection sees at once, inside the
connection's transaction (manual commit, as the DB API 2.0 opens connections): the table the first created and
the row it inserted are read by the second, and the catalog functions called through a third list the table and
its columns, before any commit.

Usage: cursor_sharing_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-cursor-sharing-")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False


class CursorSharing(unittest.TestCase):
    def setUp(self):
        self.conn = pyodbc.connect(ROAD.connect_text, autocommit=False)

    def tearDown(self):
        self.conn.rollback()
        try:
            self.conn.cursor().execute("drop table booze")
            self.conn.commit()
        except pyodbc.Error:
            self.conn.rollback()
        self.conn.close()

    def stored_name(self, name):
        """The name as the database keeps an unquoted one (SQL_IDENTIFIER_CASE)."""
        folding = self.conn.getinfo(pyodbc.SQL_IDENTIFIER_CASE)
        return {1: name.upper(), 2: name.lower()}.get(folding, name)

    def test_a_second_cursor_sees_what_the_first_did(self):
        first, second = self.conn.cursor(), self.conn.cursor()
        first.execute(f"create table booze (name {roads.TYPES[ROAD.dialect]['text']})")
        first.execute("insert into booze values ('Victoria Bitter')")
        self.assertEqual([r[0].rstrip() for r in second.execute("select name from booze").fetchall()],
                         ["Victoria Bitter"])

    def test_the_catalog_lists_a_table_another_cursor_created(self):
        first = self.conn.cursor()
        first.execute(f"create table booze (name {roads.TYPES[ROAD.dialect]['text']})")
        first.execute("insert into booze values ('Cooper')")
        table = self.stored_name("booze")
        self.assertEqual([r.table_name for r in self.conn.cursor().tables(table=table)], [table])
        self.assertEqual([r.column_name for r in self.conn.cursor().columns(table=table)],
                         [self.stored_name("name")])
        # and the statement that created it carries on in the same transaction
        self.assertEqual(first.execute("select count(*) from booze").fetchone()[0], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
