"""A value longer than its column, on every road: the data source refuses it, and the statement fails with
SQLSTATE 22001 (string data, right truncation; a DataError to pyodbc), whether the value is a literal in the
statement text or a parameter (character data bound as SQL_C_CHAR or SQL_C_WCHAR, binary data as SQL_C_BINARY, in
an INSERT or an UPDATE). Nothing of the refused statement is stored, in an array of sets the refused set alone is
left out, a value that fills its column is kept whole, and the connection goes on. No other failure (an unknown
name, a syntax error, a number too wide for its column or text that is no number) answers 22001.

Usage: value_too_long_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-too-long-")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False

TYPES = roads.TYPES[ROAD.dialect]
WIDTH = 8


def sized(kind):
    """The dialect's bounded type of `kind` ("text" or "bin") at WIDTH, or None where it has none."""
    declared = TYPES[kind]
    return declared.replace("(200)", f"({WIDTH})") if declared else None


class ValueTooLong(unittest.TestCase):
    def setUp(self):
        self.conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        self.cur = self.conn.cursor()
        self.cur.execute(f"create table too_long (k {TYPES['int']}, s {sized('text')})")

    def tearDown(self):
        self.conn.setencoding(encoding="utf-16le", ctype=pyodbc.SQL_WCHAR)
        self.conn.cursor().execute("drop table too_long")
        self.conn.close()

    def assertRefused(self, statement, *params, many=False):
        with self.assertRaises(pyodbc.DataError) as caught:
            if many:
                self.cur.executemany(statement, params)
            else:
                self.cur.execute(statement, *params)
        self.assertEqual(caught.exception.args[0], "22001", caught.exception)

    def rows(self):
        return [(r[0], r[1].rstrip() if isinstance(r[1], str) else r[1])
                for r in self.conn.cursor().execute("select k, s from too_long order by k").fetchall()]

    def test_a_literal_longer_than_its_column(self):
        self.assertRefused("insert into too_long values (1, '" + "x" * (WIDTH + 1) + "')")
        self.assertEqual(self.rows(), [])
        self.cur.execute("insert into too_long values (2, '" + "y" * WIDTH + "')")
        self.assertEqual(self.rows(), [(2, "y" * WIDTH)])

    def test_a_character_parameter_in_each_c_type(self):
        for ctype, encoding in ((pyodbc.SQL_WCHAR, "utf-16le"), (pyodbc.SQL_CHAR, "latin-1")):
            with self.subTest(ctype=ctype):
                self.conn.setencoding(encoding=encoding, ctype=ctype)
                self.cur = self.conn.cursor()
                self.cur.execute("delete from too_long")
                self.assertRefused("insert into too_long values (?, ?)", 1, "z" * (WIDTH + 1))
                self.cur.execute("insert into too_long values (?, ?)", 2, "w" * WIDTH)
                self.cur.execute("insert into too_long values (?, ?)", 3, None)
                self.assertEqual(self.rows(), [(2, "w" * WIDTH), (3, None)])

    def test_an_update_keeps_the_row_it_refused(self):
        self.cur.execute("insert into too_long values (?, ?)", 1, "keep")
        self.assertRefused("update too_long set s = ? where k = ?", "v" * (WIDTH + 5), 1)
        self.assertEqual(self.rows(), [(1, "keep")])

    def test_an_array_with_one_set_too_long(self):
        # the sets go as one array of parameters: the refused set is stored not at all (never cut to fit), the
        # others whole; the array as a whole succeeds with information, which pyodbc does not raise
        self.cur.fast_executemany = True
        self.cur.executemany("insert into too_long values (?, ?)", [(1, "a"), (2, "b" * (WIDTH + 1)), (3, "c")])
        self.assertEqual(self.rows(), [(1, "a"), (3, "c")])

    def test_other_failures_are_not_too_long(self):
        # 22001 belongs to a value too long for its column alone: each other failure a user can cause keeps its
        # own SQLSTATE, whichever words the server gives it
        self.cur.execute("insert into too_long values (1, 'one')")
        self.cur.execute(f"create table too_long_num (d {TYPES['dec18']})")
        try:
            failures = {
                "no such function": "select no_such_function(k) from too_long",
                "no such table": "select k from no_such_table",
                "no such column": "select no_such_column from too_long",
                "syntax error": "selec k from too_long",
                "too many values": "insert into too_long values (2, 'two', 'three')",
                "the words of a too long value in a failing statement":
                    "select 'value too long for its column' from no_such_table",
                # the faults of an exact number, which some servers number as they number a value too long
                "a number wider than its column": "insert into too_long_num values (" + "9" * 25 + ")",
                "a text that is no number": "insert into too_long_num values ('not a number')",
            }
            for what, statement in failures.items():
                with self.subTest(what):
                    with self.assertRaises(pyodbc.Error) as caught:
                        self.cur.execute(statement)
                    self.assertNotEqual(caught.exception.args[0], "22001", caught.exception)
            self.assertEqual(self.conn.cursor().execute("select count(*) from too_long_num").fetchone()[0], 0)
        finally:
            self.cur.execute("drop table too_long_num")
        # a long text compared, not stored, is no failure at all
        long_text = "q" * (WIDTH * 4)
        self.assertEqual(self.cur.execute("select k from too_long where s = ?", long_text).fetchall(), [])
        self.assertEqual(self.rows(), [(1, "one")])

    def test_a_binary_parameter(self):
        if not TYPES["bin"]:
            self.skipTest(f"the {ROAD.dialect} dialect has no binary type")
        self.cur.execute(f"create table too_long_bin (k {TYPES['int']}, b {sized('bin')})")
        try:
            self.assertRefused("insert into too_long_bin values (?, ?)", 1, bytes(range(WIDTH + 1)))
            self.cur.execute("insert into too_long_bin values (?, ?)", 2, bytes(range(WIDTH)))
            self.assertEqual([tuple(r) for r in self.conn.cursor().execute("select k, b from too_long_bin")],
                             [(2, bytes(range(WIDTH)))])
        finally:
            self.cur.execute("drop table too_long_bin")


if __name__ == "__main__":
    unittest.main(verbosity=2)
