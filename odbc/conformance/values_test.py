"""Values a client sends, through each driver as a standard client (pyodbc) sends them: a double at its type's
limits stored into the dialect's FLOAT column either reads back as the same double or is refused when stored,
leaving nothing behind; it is never stored in a form no client can read back. (The Oracle dialect's FLOAT is a
NUMBER, whose exponent stops at 125; PROGRESS has no floating column and keeps FLOAT as DECIMAL(20,10),
docs/progress-driver.md.) On the Oracle roads, text stored into a RAW column is read as hexadecimal, and HEXTORAW
and RAWTOHEX are there.

Usage: values_test.py <build-lib-dir> <zvdbadmin> <road> [unittest arguments]
(one road per process, on a fresh data folder of its dialect: roads.py)
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roads  # noqa: E402

ROAD = roads.road_of_arguments("zv-values-")

import pyodbc  # noqa: E402  (after the environment is set)

pyodbc.pooling = False
TYPES = roads.TYPES[ROAD.dialect]
DOUBLE_MAX = sys.float_info.max
DOUBLE_MIN = sys.float_info.min  # the smallest positive normal double


class Values(unittest.TestCase):
    def setUp(self):
        self.conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        self.cur = self.conn.cursor()
        self.cur.execute(f"create table vals (id {TYPES['int']}, x float)")

    def tearDown(self):
        self.cur.execute("drop table vals")
        self.conn.close()

    def stored(self, ident):
        return [r[0] for r in self.cur.execute("select x from vals where id = ?", ident).fetchall()]

    def test_a_double_reads_back_or_is_refused_when_stored(self):
        for ident, value in enumerate([DOUBLE_MAX, -DOUBLE_MAX, DOUBLE_MIN, -DOUBLE_MIN, 0.1, 1.5, 0.0], 1):
            with self.subTest(value=value):
                try:
                    self.cur.execute("insert into vals values (?, ?)", ident, value)
                except pyodbc.Error:
                    self.assertEqual(self.stored(ident), [], "a refused value was stored")
                    continue
                got = self.stored(ident)
                self.assertEqual(len(got), 1)
                # PROGRESS keeps ten places: the smallest doubles are zero there
                expected = 0.0 if ROAD.dialect == "progress" and abs(value) < 1e-10 else value
                self.assertEqual(float(got[0]), expected)
        # the column reads as a floating number, whatever the dialect keeps it as
        self.cur.execute("select x from vals")
        self.assertIs(self.cur.description[0][1], float)

    def test_a_double_too_small_for_a_decimal_column_is_zero_there(self):
        # more places than any column keeps: rounded to the column's scale like any other value, never kept in a
        # form the client cannot read back as a decimal
        self.cur.execute(f"create table decs (id {TYPES['int']}, d decimal(6,3))")
        try:
            for ident, value in enumerate([DOUBLE_MIN, -DOUBLE_MIN, 1e-11, 0.0004], 1):
                with self.subTest(value=value):
                    self.cur.execute("insert into decs values (?, ?)", ident, value)
                    got = [r[0] for r in self.cur.execute("select d from decs where id = ?", ident).fetchall()]
                    self.assertEqual(len(got), 1)
                    self.assertEqual(float(got[0]), 0.0)
        finally:
            self.cur.execute("drop table decs")

    @unittest.skipUnless(ROAD.dialect == "progress", "PROGRESS keeps FLOAT as DECIMAL(20,10)")
    def test_progress_float_is_decimal_20_10(self):
        self.cur.execute("insert into vals values (1, ?)", 1234567890.0123456789)
        self.assertEqual(self.stored(1), [1234567890.0123456789])
        for ident, value in ((2, 1e10), (3, -1e10), (4, DOUBLE_MAX)):  # eleven digits and more before the point
            with self.subTest(value=value):
                with self.assertRaises(pyodbc.Error) as caught:
                    self.cur.execute("insert into vals values (?, ?)", ident, value)
                self.assertIn("(1423)", caught.exception.args[1])
                self.assertEqual(self.stored(ident), [])
        self.cur.execute("insert into vals values (5, ?)", 9999999999.5)  # ten digits before the point
        self.assertEqual(self.stored(5), [9999999999.5])
        columns = {c.column_name.lower(): c for c in self.cur.columns(table="vals")}
        self.assertEqual(columns["x"].data_type, pyodbc.SQL_FLOAT)


@unittest.skipUnless(ROAD.dialect == "oracle", "RAW, HEXTORAW and RAWTOHEX are the Oracle dialect's")
class OracleRaw(unittest.TestCase):
    """Text stored into a RAW column is read as hexadecimal, as Oracle converts it (HEXTORAW): a client that sends
    binary as hex text, in a literal or a character parameter, stores those bytes."""

    def setUp(self):
        self.conn = pyodbc.connect(ROAD.connect_text, autocommit=True)
        self.cur = self.conn.cursor()
        self.cur.execute("create table raws (id NUMBER(4), b RAW(4), l LONG RAW)")

    def tearDown(self):
        self.cur.execute("drop table raws")
        self.conn.close()

    def row(self, ident):
        return tuple(self.cur.execute("select b, l from raws where id = ?", ident).fetchone() or ())

    def test_hex_text_is_stored_as_bytes(self):
        self.cur.execute("insert into raws values (1, '000102ff', '0A0b')")
        self.assertEqual(self.row(1), (b"\x00\x01\x02\xff", b"\x0a\x0b"))
        self.cur.execute("insert into raws values (?, ?, ?)", 2, "7f80", "00")  # character parameters
        self.assertEqual(self.row(2), (b"\x7f\x80", b"\x00"))
        self.cur.execute("insert into raws values (?, ?, ?)", 3, b"\x00\xfe", None)  # binary parameters as they are
        self.assertEqual(self.row(3), (b"\x00\xfe", None))
        self.cur.execute("update raws set b = 'c0ffee' where id = 3")
        self.assertEqual(self.row(3)[0], b"\xc0\xff\xee")
        self.cur.execute("insert into raws (id, b) select 4, b from raws where id = 1")  # bytes stay bytes
        self.assertEqual(self.row(4)[0], b"\x00\x01\x02\xff")

    def test_text_that_is_not_hexadecimal_is_refused(self):
        for value in ["0g", "12 34", "zz"]:
            with self.subTest(value=value), self.assertRaisesRegex(pyodbc.Error, "ORA-01465"):
                self.cur.execute("insert into raws (id, b) values (5, ?)", value)
        self.assertEqual(self.row(5), ())
        with self.assertRaisesRegex(pyodbc.Error, "ORA-01401"):  # five bytes into RAW(4)
            self.cur.execute("insert into raws (id, b) values (6, '0102030405')")

    def test_hextoraw_and_rawtohex(self):
        self.cur.execute("insert into raws values (7, HEXTORAW('abc'), HEXTORAW(NULL))")
        self.assertEqual(self.row(7), (b"\x0a\xbc", None))
        got = self.cur.execute("select RAWTOHEX(b), RAWTOHEX(HEXTORAW('00ff')), HEXTORAW('') from raws"
                               " where id = 7").fetchone()
        self.assertEqual(tuple(got), ("0ABC", "00FF", None))
        with self.assertRaisesRegex(pyodbc.Error, "ORA-01465"):
            self.cur.execute("select HEXTORAW('xyz') from dual").fetchall()


if __name__ == "__main__":
    unittest.main(verbosity=2)
