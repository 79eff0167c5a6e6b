"""One text executed again on every road: a cursor that runs the same parameterised SELECT again (pyodbc prepares
it once, then calls SQLExecute and describes the result after each execution) is described as its result is now.

- over the same columns, the description and the values stay what they were;
- over the table dropped and made again with another type in a column, or the same type at another length, and
  after ALTER TABLE ... ADD, the description is the new one (names, types, sizes: what a fresh statement of the
  same text describes) and the values are read by it (a new integer column is no string; an added column is
  returned).

Usage: rerun_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-rerun-")
TYPES = roads.TYPES[ROAD.dialect]
SHORT_TEXT = TYPES["text"].replace("200", "30")


class StatementRunAgain(roads.connected_case(ROAD)):
    def ddl(self, sql):
        self.con.cursor().execute(sql)

    def make(self, note_type, rows):
        if self.made:
            self.ddl("DROP TABLE remade")
        self.ddl(f"CREATE TABLE remade (id {TYPES['int']}, note {note_type})")
        self.made = True
        for row in rows:
            self.con.cursor().execute("INSERT INTO remade VALUES (?, ?)", *row)

    def setUp(self):
        self.made = False

    def tearDown(self):
        if self.made:
            self.ddl("DROP TABLE remade")

    @staticmethod
    def described(cursor):
        """Name, Python type and column size of each result column."""
        return [(d[0].lower(), d[1], d[3]) for d in cursor.description]

    def fresh(self, sql, key):
        """The description and rows a statement of its own gives for the text."""
        c = self.con.cursor()
        c.execute(sql, key)
        return self.described(c), [tuple(r) for r in c.fetchall()]

    def test_a_statement_run_again_is_described_as_its_result_is_now(self):
        sql = "SELECT * FROM remade WHERE id = ?"
        cur = self.con.cursor()

        def run(key):
            cur.execute(sql, key)
            got = self.described(cur), [tuple(r) for r in cur.fetchall()]
            self.assertEqual(got, self.fresh(sql, key))
            return got

        self.make(TYPES["text"], [(1, "kept"), (2, None)])
        first = run(1)
        self.assertEqual([c[:2] for c in first[0]][1], ("note", str))
        self.assertEqual(first[0][1][2], 200)
        for _ in range(3):
            self.assertEqual(run(1), (first[0], [(1, "kept")]))
            self.assertEqual(run(2), (first[0], [(2, None)]))

        # another type in the same column
        self.make(TYPES["int"], [(1, 5)])
        now = run(1)
        self.assertEqual([c[0] for c in now[0]], ["id", "note"])
        self.assertIsNot(now[0][1][1], str, "the integer column is described as text")
        self.assertEqual([tuple(int(v) for v in r) for r in now[1]], [(1, 5)])

        # the same type at another length
        self.make(SHORT_TEXT, [(1, "longer")])
        now = run(1)
        self.assertEqual(now[0][1][:2], ("note", str))
        self.assertEqual(now[0][1][2], 30)
        self.assertEqual([(int(r[0]), r[1].rstrip()) for r in now[1]], [(1, "longer")])

        # one more column
        self.ddl(f"ALTER TABLE remade ADD more {TYPES['int']}")
        now = run(1)
        self.assertEqual([c[0] for c in now[0]], ["id", "note", "more"])
        self.assertEqual([(int(r[0]), r[1].rstrip(), r[2]) for r in now[1]], [(1, "longer", None)])

        # and the same columns again keep their description
        self.assertEqual(run(1), now)


if __name__ == "__main__":
    unittest.main()
