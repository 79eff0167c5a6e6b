"""The road of one ODBC request through unixODBC and pyodbc: a table of every common type, inserts with
parameters (NULLs, wide text, long text and bytes of several hundred kilobytes), the rows read back, updates and
deletes with row counts, an empty literal compared after WHERE, a long literal lifted out of the text, and
numbers at the edges of Oracle's range.

Usage: road_pyodbc_test.py <libdrvamber.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import datetime
import decimal
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-oracle-road-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
FOLDER = os.path.join(SCRATCH, "data")
subprocess.run([ADMIN, "init", FOLDER], check=True, capture_output=True)
subprocess.run([ADMIN, "adduser", FOLDER, "SCOTT"], input="tiger\n", text=True, check=True, capture_output=True)
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"ORA={FOLDER}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[Oracle 8]\nDriver={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write("[ora]\nDriver=Oracle 8\nServerName=ORA\nLogonID=SCOTT\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)

BIG_TEXT = "".join(chr(ord("a") + i % 26) for i in range(300000))
BIG_BYTES = bytes(range(256)) * 400
ROWS = [
    (1, decimal.Decimal("123.45"), 0.5, "plain", datetime.datetime(1999, 12, 31, 23, 59, 59), b"\x00\x01\xff",
     "short", b"\x01\x02", "m"),
    (2, decimal.Decimal("-7.1"), -1e10, "wide \u00e9\u4e2d", datetime.datetime(2024, 2, 29, 0, 0, 0), None,
     BIG_TEXT, BIG_BYTES, BIG_TEXT),
    (3, None, None, None, None, None, None, None, None),
]


class Road(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = pyodbc.connect("DSN=ora;PWD=tiger", autocommit=True)
        cur = cls.db.cursor()
        cur.execute("CREATE TABLE road(id NUMBER(9) PRIMARY KEY, amount NUMBER(10,2), ratio NUMBER,"
                    " name VARCHAR2(40), born DATE, bits RAW(16), notes CLOB, pic BLOB, memo LONG)")
        for row in ROWS:
            cur.execute("INSERT INTO road VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)", row)
            assert cur.rowcount == 1

    def test_rows_come_back_as_inserted(self):
        got = self.db.cursor().execute("SELECT * FROM road ORDER BY id").fetchall()
        self.assertEqual([tuple(r) for r in got],
                         [(decimal.Decimal(r[0]),) + r[1:] for r in ROWS])

    def test_update_and_delete_count_their_rows(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE counted(n NUMBER(5))")
        cur.executemany("INSERT INTO counted VALUES(?)", [(i,) for i in range(10)])
        self.assertEqual(cur.execute("UPDATE counted SET n = n + 100 WHERE n < ?", 3).rowcount, 3)
        # A line comment ends at its line: the condition after it still holds.
        self.assertEqual(cur.execute("DELETE FROM counted -- the moved ones\n\tWHERE n >= ?;", 100).rowcount, 3)
        self.assertEqual(cur.execute("SELECT COUNT(*) FROM counted").fetchval(), 7)

    def test_empty_literal_after_where_is_a_null_test(self):
        cur = self.db.cursor()
        self.assertEqual([r[0] for r in cur.execute("SELECT id FROM road WHERE name = '' ORDER BY id")], [3])
        self.assertEqual([r[0] for r in cur.execute("SELECT id FROM road WHERE name != '' ORDER BY id")], [1, 2])

    def test_long_literals_become_parameters(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE lits(n NUMBER(2), c CLOB, b BLOB)")
        text = "x'" * 2500
        quoted = text.replace("'", "''")
        cur.execute(f"INSERT INTO lits VALUES(1, '{quoted}', NULL)")
        cur.execute(f"INSERT INTO lits VALUES(2, NULL, '{'0aFF' * 1200}')")
        self.assertEqual(cur.execute("SELECT c FROM lits WHERE n = 1").fetchval(), text)
        self.assertEqual(cur.execute("SELECT b FROM lits WHERE n = 2").fetchval(), b"\x0a\xff" * 1200)

    def test_long_digit_literals_stay_text_in_a_character_column(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE digits(n NUMBER(2), c CLOB, b BLOB, l LONG)")
        digits = "1234567890" * 500
        cur.execute(f"INSERT INTO digits (c, n) VALUES ('{digits}', 1)")
        cur.execute(f"INSERT INTO digits VALUES (2, NULL, '{digits}', NULL)")
        cur.execute(f"UPDATE digits SET l = '{digits}' WHERE n = 2")
        self.assertEqual(cur.execute("SELECT c FROM digits WHERE n = 1").fetchval(), digits)
        self.assertEqual(cur.execute("SELECT b FROM digits WHERE n = 2").fetchval(), bytes.fromhex(digits))
        self.assertEqual(cur.execute("SELECT l FROM digits WHERE n = 2").fetchval(), digits)

    def test_long_values_over_two_megabytes_are_whole(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE longs(n NUMBER(2), l LONG, r LONG RAW)")
        text = "".join(chr(ord("A") + i % 26) for i in range(5 * 1024 * 1024 + 7))
        raw = bytes(i % 251 for i in range(3 * 1024 * 1024))
        cur.execute("INSERT INTO longs VALUES(?, ?, ?)", 1, text, raw)
        row = cur.execute("SELECT l, r FROM longs").fetchone()
        self.assertEqual(len(row[0]), len(text))
        self.assertEqual(row[0], text)
        self.assertEqual(row[1], raw)

    def test_declared_sizes_the_server_cannot_hold_are_refused(self):
        cur = self.db.cursor()
        cur.setinputsizes([(pyodbc.SQL_VARCHAR, 4001, 0)])
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("SELECT COUNT(*) FROM road WHERE name = ?", "x")
        self.assertIn("HY104", str(e.exception))
        cur.setinputsizes(None)
        # A long Unicode string is declared as wide text of its length: it goes as a long value.
        self.assertEqual(cur.execute("SELECT COUNT(*) FROM road WHERE name = ?", "y" * 5000).fetchval(), 0)

    def test_numbers_at_the_edges(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE nums(n NUMBER(38,10), f NUMBER)")
        values = ("0", "-12345678.9876543", "1E-10", "1234567890123456789")
        for v in values:
            cur.execute("INSERT INTO nums(n) VALUES(?)", decimal.Decimal(v))
        self.assertEqual(sorted(r[0] for r in cur.execute("SELECT n FROM nums")),
                         sorted(decimal.Decimal(v) for v in values))
        # Floating values reach Oracle's exponent limit; exact ones are held to 38 digits of precision.
        cur.execute("INSERT INTO nums(f) VALUES(?)", 1e125)
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("INSERT INTO nums(f) VALUES(?)", 1e126)
        self.assertIn("22003", str(e.exception))
        self.assertIn("exponent greater than 125", str(e.exception))
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("INSERT INTO nums(n) VALUES(?)", decimal.Decimal("1E+40"))
        self.assertIn("HY104", str(e.exception))

    def test_a_float_into_a_number_comes_back_the_same(self):
        # A float is bound as a double; a NUMBER keeps the digits that read back as that double (15, 16 or 17),
        # as FLOAT does; one that 15 digits give back is kept as it always was.
        cur = self.db.cursor()
        cur.execute("CREATE TABLE floats(id NUMBER(3), n NUMBER, p NUMBER(31,20), d FLOAT)")
        values = [0.1 + 0.2, 1 / 3, -2 / 3, 123456789.12345679, 0.1, 0.5, -2.5]
        for i, v in enumerate(values):
            cur.execute("INSERT INTO floats(id, n, p, d) VALUES (?, ?, ?, ?)", i, v, v, v)
        cur.executemany("INSERT INTO floats VALUES (?, ?, ?, ?)", [(100 + i, v, v, v) for i, v in enumerate(values)])
        cur.execute("UPDATE floats SET n = ? WHERE id = 100", 1e-300 / 3)
        want = {i: (v, v, v) for i, v in enumerate(values)}
        want.update({100 + i: (v, v, v) for i, v in enumerate(values)})
        want[100] = (1e-300 / 3, values[0], values[0])
        got = {r[0]: (float(r[1]), float(r[2]), float(r[3])) for r in cur.execute("SELECT id, n, p, d FROM floats")}
        self.assertEqual(got, want)
        self.assertEqual(cur.execute("SELECT n || '' FROM floats WHERE id = 0").fetchval(), "0.30000000000000004")
        self.assertEqual(cur.execute("SELECT n || '' FROM floats WHERE id = 4").fetchval(), "0.1")

    def test_numbers_rounded_to_the_scale_are_kept_as_numbers(self):
        # A value with more places than the column's scale is rounded to it and kept as Oracle keeps the number:
        # 0.0004 in a NUMBER(6,3) is 0, never "0.000"; values that need no rounding come back as stored.
        cur = self.db.cursor()
        cur.execute("CREATE TABLE scaled(id NUMBER(2), a NUMBER(6,3))")
        cur.execute("INSERT INTO scaled VALUES (1, 0.0004)")
        values = [(2, decimal.Decimal("-0.0004")), (3, decimal.Decimal("2.0004")), (4, decimal.Decimal("1.23456")),
                  (5, decimal.Decimal("-7.1"))]
        cur.executemany("INSERT INTO scaled VALUES (?, ?)", values)
        cur.execute("UPDATE scaled SET a = 0.00049 WHERE id = 5")
        got = cur.execute("SELECT a || '', a FROM scaled ORDER BY id").fetchall()
        self.assertEqual([r[0] for r in got], ["0", "0", "2", "1.235", "0"])
        self.assertEqual([str(r[1]) for r in got], ["0", "0", "2", "1.235", "0"])
        self.assertEqual(cur.execute("SELECT COUNT(*) FROM scaled WHERE a = 0").fetchval(), 3)

    def test_columns_added_in_brackets(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE widened(id NUMBER(2))")
        cur.execute("ALTER TABLE widened ADD (label VARCHAR2(10) DEFAULT 'none')")
        cur.execute("ALTER TABLE widened ADD ( price NUMBER(5,2) ) ;")
        cur.execute("INSERT INTO widened(id, price) VALUES (1, 2.345)")
        self.assertEqual(tuple(cur.execute("SELECT id, label, price FROM widened").fetchone()),
                         (1, "none", decimal.Decimal("2.35")))
        with self.assertRaises(pyodbc.Error):
            cur.execute("INSERT INTO widened(id, label) VALUES (2, 'far too long a label')")

    def test_several_columns_added_at_once_all_or_none(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE widened2(id NUMBER(2))")
        cur.execute("INSERT INTO widened2 VALUES (1)")
        cur.execute("ALTER TABLE widened2 ADD (label VARCHAR2(10) DEFAULT 'none' NOT NULL, price NUMBER(5,2), "
                    "rate NUMBER(4,3), seen DATE)")
        seen = datetime.datetime(2024, 2, 29, 12, 0, 1)
        cur.execute("INSERT INTO widened2 VALUES (2, 'two', ?, ?, ?)", decimal.Decimal("2.345"),
                    decimal.Decimal("-0.12345"), seen)
        cur.execute("UPDATE widened2 SET price = 9.999 WHERE id = 1")
        got = [tuple(r) for r in cur.execute("SELECT id, label, price, rate, seen FROM widened2 ORDER BY id")]
        self.assertEqual(got, [(1, "none", decimal.Decimal("10"), None, None),
                               (2, "two", decimal.Decimal("2.35"), decimal.Decimal("-0.123"), seen)])
        # A second connection sees the new columns.
        other = pyodbc.connect("DSN=ora;PWD=tiger", autocommit=True)
        self.assertEqual([c.column_name.upper() for c in other.cursor().columns(table="WIDENED2")],
                         ["ID", "LABEL", "PRICE", "RATE", "SEEN"])
        with self.assertRaises(pyodbc.Error):
            other.cursor().execute("INSERT INTO widened2(id, label) VALUES (3, NULL)")
        other.close()
        # A column already there fails the whole statement: the column before it is not added either.
        with self.assertRaises(pyodbc.Error):
            cur.execute("ALTER TABLE widened2 ADD (extra NUMBER(3), price NUMBER)")
        self.assertEqual([d[0].upper() for d in cur.execute("SELECT * FROM widened2").description],
                         ["ID", "LABEL", "PRICE", "RATE", "SEEN"])

    def test_window_functions_over_dates_give_dates(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE visits(id NUMBER(3), d DATE)")
        days = [datetime.datetime(2024, 1, 2), datetime.datetime(2024, 1, 5, 10, 30), datetime.datetime(2024, 3, 1)]
        cur.executemany("INSERT INTO visits VALUES (?, ?)", list(enumerate(days, 1)))
        got = cur.execute("SELECT id, LAG(d) OVER (ORDER BY d) prev, LEAD(d) OVER (ORDER BY d), "
                          "FIRST_VALUE(d) OVER (ORDER BY d DESC) last_one FROM visits ORDER BY id DESC").fetchall()
        self.assertEqual([tuple(r) for r in got],
                         [(3, days[1], None, days[2]), (2, days[0], days[2], days[2]), (1, None, days[1], days[2])])
        self.assertEqual([c[0].upper() for c in cur.description], ["ID", "PREV", "LEAD(D)OVER(ORDERBYD)", "LAST_ONE"])
        # Beside the columns a "t.*" stands for.
        got = cur.execute("SELECT v.*, LAG(d) OVER (ORDER BY d) prev FROM visits v ORDER BY id").fetchall()
        self.assertEqual([tuple(r) for r in got],
                         [(1, days[0], None), (2, days[1], days[0]), (3, days[2], days[1])])
        self.assertEqual([c[0].upper() for c in cur.description], ["ID", "D", "PREV"])

    def test_a_bad_statement_names_the_server_error(self):
        with self.assertRaises(pyodbc.Error) as e:
            self.db.cursor().execute("SELECT nosuch FROM road")
        self.assertIn("ORA-00904", str(e.exception))

    def test_procedure_calls(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE called(id NUMBER(5), name VARCHAR2(20))")
        cur.execute("CREATE PROCEDURE add_called(p_id IN NUMBER, p_name IN VARCHAR2) AS BEGIN "
                    "INSERT INTO called VALUES (p_id, upper(p_name)); END;")
        cur.execute("{call add_called(?, ?)}", 5, "five")
        self.assertEqual(cur.execute("SELECT id, name FROM called").fetchall()[0][1], "FIVE")
        got = cur.execute("SELECT argument_name, in_out FROM all_arguments WHERE object_name = 'ADD_CALLED' "
                          "ORDER BY position").fetchall()
        self.assertEqual([tuple(r) for r in got], [("P_ID", "IN"), ("P_NAME", "IN")])
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("{call no_such_procedure(?)}", 1)
        self.assertIn("ORA-06550", str(e.exception))

    def test_package_calls_and_procedure_result_sets(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE depts(id NUMBER(3), name VARCHAR2(20))")
        cur.executemany("INSERT INTO depts VALUES(?, ?)", [(1, "sales"), (2, "research"), (3, "ops")])
        cur.execute("CREATE PACKAGE org AS PROCEDURE rename(p_id NUMBER, p_name VARCHAR2); "
                    "PROCEDURE lists(p_min NUMBER, p_up OUT SYS_REFCURSOR, p_down OUT SYS_REFCURSOR); END org;")
        cur.execute("CREATE PACKAGE BODY org AS "
                    "PROCEDURE rename(p_id NUMBER, p_name VARCHAR2) IS BEGIN "
                    "UPDATE depts SET name = p_name WHERE id = p_id; END; "
                    "PROCEDURE lists(p_min NUMBER, p_up OUT SYS_REFCURSOR, p_down OUT SYS_REFCURSOR) IS BEGIN "
                    "OPEN p_up FOR SELECT id, name FROM depts WHERE id >= p_min ORDER BY id; "
                    "OPEN p_down FOR SELECT name FROM depts WHERE id >= p_min ORDER BY id DESC; END; END org;")
        cur.execute("{call org.rename(?, ?)}", 3, "operations")
        self.assertEqual(cur.execute("SELECT name FROM depts WHERE id = 3").fetchval(), "operations")

        # Without ProcedureRetResults a call returning result sets is refused before it runs.
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("{call org.lists(?)}", 2)
        self.assertIn("Procedure Returns Results", str(e.exception))

        db = pyodbc.connect("DSN=ora;PWD=tiger;ProcedureRetResults=1", autocommit=True)
        try:
            rs = db.cursor()
            rs.execute("{call org.lists(?)}", 2)
            self.assertEqual([tuple(r) for r in rs.fetchall()], [(2, "research"), (3, "operations")])
            self.assertTrue(rs.nextset())
            self.assertEqual([r[0] for r in rs.fetchall()], ["operations", "research"])
            self.assertFalse(rs.nextset())
            # The same call again, with another argument: its cursors are opened anew.
            rs.execute("{call org.lists(?)}", 3)
            self.assertEqual([tuple(r) for r in rs.fetchall()], [(3, "operations")])
        finally:
            db.close()


if __name__ == "__main__":
    unittest.main()
