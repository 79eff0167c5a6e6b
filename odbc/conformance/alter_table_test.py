"""ALTER TABLE through pyodbc on every road: a statement that changes a table does what it says, once, and
answers an error (never success) when it does not.

- ADD of a column runs once and is no query: no result set, the rows keep their values and get NULL in the new
  column, and the same ADD again is refused (a driver or client that took the statement for a query ran it a
  second time to describe or open it, and answered that run's "duplicate column");
- DROP [COLUMN] removes the column and keeps the rows; a DROP of a column that is not there is refused; a column
  added again under the dropped one's name is new and empty. The Transact-SQL roads' servers take no DROP of a
  column (their SQL_ALTER_TABLE has no drop bit): there the DROP is refused and the column stays.

Usage: alter_table_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-alter-")
TYPES = roads.TYPES[ROAD.dialect]
DROP_COLUMN = "" if ROAD.dialect in ("sybase", "sqlbase") else "COLUMN "
TAKES_DROP = ROAD.dialect != "sybase"

import pyodbc  # noqa: E402  (after the environment is set)


class AlterTable(roads.connected_case(ROAD)):
    def setUp(self):
        self.table = f"alt_{self._testMethodName[5:17]}"
        c = self.con.cursor()
        c.execute(f"CREATE TABLE {self.table} (id {TYPES['int']}, note {TYPES['text']})")
        c.execute(f"INSERT INTO {self.table} VALUES (1, 'kept')")
        c.execute(f"INSERT INTO {self.table} VALUES (2, NULL)")

    def tearDown(self):
        self.con.cursor().execute(f"DROP TABLE {self.table}")

    def columns(self):
        c = self.con.cursor().execute(f"SELECT * FROM {self.table}")
        return [d[0].lower() for d in c.description]

    def rows(self, columns):
        c = self.con.cursor().execute(f"SELECT {columns} FROM {self.table} ORDER BY id")
        return [tuple(r) for r in c.fetchall()]

    def alter(self, clause):
        """Runs ALTER TABLE; asserts it answered no result set."""
        c = self.con.cursor()
        c.execute(f"ALTER TABLE {self.table} {clause}")
        self.assertIsNone(c.description, f"ALTER TABLE ... {clause} answered a result set")

    def refused(self, clause):
        with self.assertRaises(pyodbc.Error, msg=clause):
            self.con.cursor().execute(f"ALTER TABLE {self.table} {clause}")

    def test_an_added_column_is_added_once(self):
        kinds = [k for k in ("text", "int", "dec18", "date") if TYPES.get(k)]
        for n, kind in enumerate(kinds):
            with self.subTest(kind=kind):
                name = f"added{n}"
                self.alter(f"ADD {name} {TYPES[kind]}")
                self.assertEqual(self.columns(), ["id", "note"] + [f"added{i}" for i in range(n + 1)])
                self.assertEqual(self.rows(f"id, note, {name}"), [(1, "kept", None), (2, None, None)])
                self.refused(f"ADD {name} {TYPES[kind]}")  # it is there: the same ADD again is an error
                self.assertEqual(self.columns(), ["id", "note"] + [f"added{i}" for i in range(n + 1)])

    def test_an_added_column_takes_values(self):
        self.alter(f"ADD more {TYPES['text']}")
        c = self.con.cursor()
        c.execute(f"UPDATE {self.table} SET more = ? WHERE id = ?", "new value", 2)
        self.assertEqual(self.rows("id, note, more"), [(1, "kept", None), (2, None, "new value")])

    @unittest.skipIf(TAKES_DROP, "the road's server takes DROP of a column")
    def test_a_drop_the_server_does_not_take_is_refused(self):
        self.refused(f"DROP {DROP_COLUMN}note")
        self.assertEqual(self.columns(), ["id", "note"])
        self.assertEqual(self.rows("id, note"), [(1, "kept"), (2, None)])

    @unittest.skipUnless(TAKES_DROP, "the road's server takes no DROP of a column")
    def test_a_dropped_column_is_gone_and_the_rows_stay(self):
        self.alter(f"DROP {DROP_COLUMN}note")
        self.assertEqual(self.columns(), ["id"])
        self.assertEqual(self.rows("id"), [(1,), (2,)])
        self.refused(f"DROP {DROP_COLUMN}note")  # not there any more
        self.refused(f"DROP {DROP_COLUMN}nosuch")

    @unittest.skipUnless(TAKES_DROP, "the road's server takes no DROP of a column")
    def test_a_column_added_again_under_a_dropped_name_is_new(self):
        self.alter(f"DROP {DROP_COLUMN}note")
        self.alter(f"ADD note {TYPES['text']}")
        self.assertEqual(self.columns(), ["id", "note"])
        self.assertEqual(self.rows("id, note"), [(1, None), (2, None)])


if __name__ == "__main__":
    unittest.main()
