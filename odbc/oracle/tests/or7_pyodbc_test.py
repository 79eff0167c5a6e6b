"""The Oracle 7 driver through unixODBC and pyodbc: connect and a wrong password, a table of the Oracle 7 types,
inserts with parameters (NULLs, long text and bytes), the rows read back bound and through SQLGetData, update
and delete row counts, commit and rollback, the catalog functions, the type table, and a procedure call whose
cursor argument comes back as a result set.

Usage: or7_pyodbc_test.py <libdrvbasalt.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import ctypes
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
SCRATCH = tempfile.mkdtemp(prefix="zv-oracle7-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
FOLDER = os.path.join(SCRATCH, "data")
subprocess.run([ADMIN, "init", FOLDER], check=True, capture_output=True)
subprocess.run([ADMIN, "adduser", FOLDER, "SCOTT"], input="tiger\n", text=True, check=True, capture_output=True)
with open(os.path.join(SCRATCH, "services"), "w") as f:
    f.write(f"ORA7={FOLDER}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[Oracle 7]\nDriver={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write("[ora7]\nDriver=Oracle 7\nServerName=ORA7\nLogonID=SCOTT\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)

LONG_TEXT = "".join(chr(ord("a") + i % 26) for i in range(120000))
LONG_BYTES = bytes(range(256)) * 300
ROWS = [
    (1, decimal.Decimal("123.45"), 0.5, "plain", datetime.datetime(1996, 12, 31, 23, 59, 59), b"\x00\x01\xff",
     "short"),
    (2, decimal.Decimal("-7.10"), -1e10, "second", datetime.datetime(1997, 2, 28, 0, 0, 0), None, LONG_TEXT),
    (3, None, None, None, None, None, None),
]


class Exports(unittest.TestCase):
    def test_marker_formatters_and_the_sleep_are_exported(self):
        lib = ctypes.CDLL(DRIVER)
        buffer = ctypes.create_string_buffer(8)
        lib.formatParameter(buffer, ctypes.c_ushort(7))
        self.assertEqual(buffer.value, b":V7")
        lib.formatCursorParameter(buffer, ctypes.c_ushort(3))
        self.assertEqual(buffer.value, b":C3")
        self.assertTrue(hasattr(lib, "or7Sleep"))


class Oracle7(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.db = pyodbc.connect("DSN=ora7;PWD=tiger", autocommit=True)
        cur = cls.db.cursor()
        cur.execute("CREATE TABLE road(id NUMBER(9) PRIMARY KEY, amount NUMBER(10,2), ratio NUMBER,"
                    " name VARCHAR2(40), born DATE, bits RAW(16), memo LONG)")
        for row in ROWS:
            cur.execute("INSERT INTO road VALUES(?, ?, ?, ?, ?, ?, ?)", row)
            assert cur.rowcount == 1
        cur.execute("CREATE TABLE pics(id NUMBER(3), pic LONG RAW)")
        cur.execute("INSERT INTO pics VALUES(?, ?)", 1, LONG_BYTES)

    @classmethod
    def tearDownClass(cls):
        cls.db.close()

    def test_date_literal_text_for_a_date_argument_goes_as_a_date(self):
        with pyodbc.connect("DSN=ora7;PWD=tiger;EnableDescribeParam=1", autocommit=True) as db:
            cur = db.cursor()
            cur.execute("CREATE TABLE stamped7(d DATE, s VARCHAR2(40))")
            cur.execute("CREATE PROCEDURE stamp7(p_d IN DATE, p_s IN VARCHAR2) AS BEGIN "
                        "INSERT INTO stamped7 VALUES (p_d, p_s); END;")
            cur.execute("{call stamp7(?, ?)}", "{ts '2024-02-29 10:30:00'}", "{d '2024-01-01'}")
            got = [tuple(r) for r in cur.execute("SELECT d, s FROM stamped7").fetchall()]
            self.assertEqual(got, [(datetime.datetime(2024, 2, 29, 10, 30), "{d '2024-01-01'}")])

    def test_wrong_password_is_refused_with_the_servers_text(self):
        with self.assertRaises(pyodbc.Error) as e:
            pyodbc.connect("DSN=ora7;PWD=lion")
        self.assertIn("28000", str(e.exception))
        self.assertIn("ORA-01017", str(e.exception))

    def test_rows_come_back_as_inserted(self):
        cur = self.db.cursor()
        got = [tuple(r) for r in cur.execute("SELECT * FROM road ORDER BY id").fetchall()]
        self.assertEqual(got, ROWS)
        # A long binary value, read through SQLGetData in pieces.
        self.assertEqual(cur.execute("SELECT pic FROM pics").fetchval(), LONG_BYTES)
        # Parameters in a query, described once they are bound.
        got = cur.execute("SELECT name FROM road WHERE id > ? AND name IS NOT NULL ORDER BY id", 0).fetchall()
        self.assertEqual([r[0] for r in got], ["plain", "second"])

    def test_large_objects_read_whole_as_long_values(self):
        # the server's CLOB and BLOB columns reach this client as LONG and LONG RAW: read whole, NULL kept
        cur = self.db.cursor()
        cur.execute("CREATE TABLE lobs(id NUMBER(3), c CLOB, b BLOB)")
        text = "".join(chr(ord("a") + i % 26) for i in range(100000))
        cur.execute("INSERT INTO lobs VALUES(?, ?, ?)", 1, text, LONG_BYTES)
        cur.execute("INSERT INTO lobs VALUES(?, ?, ?)", 2, None, None)
        got = [tuple(r) for r in cur.execute("SELECT id, c, b FROM lobs ORDER BY id")]
        self.assertEqual(got, [(1, text, LONG_BYTES), (2, None, None)])

    def test_rows_fetched_in_batches(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE many(n NUMBER(6), s VARCHAR2(30))")
        cur.executemany("INSERT INTO many VALUES(?, ?)", [(i, "row %d" % i) for i in range(500)])
        cur.execute("SELECT n, s FROM many ORDER BY n")
        got = cur.fetchall()
        self.assertEqual(len(got), 500)
        self.assertEqual(tuple(got[499]), (499, "row 499"))

    def test_update_and_delete_row_counts_and_transactions(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE counts(n NUMBER(3))")
        cur.executemany("INSERT INTO counts VALUES(?)", [(i,) for i in range(5)])
        self.assertEqual(cur.execute("UPDATE counts SET n = n + 10 WHERE n >= 2").rowcount, 3)
        self.assertEqual(cur.execute("DELETE FROM counts WHERE n < 2").rowcount, 2)
        db = pyodbc.connect("DSN=ora7;PWD=tiger", autocommit=False)
        try:
            tx = db.cursor()
            tx.execute("INSERT INTO counts VALUES(99)")
            db.rollback()
            self.assertEqual(tx.execute("SELECT COUNT(*) FROM counts").fetchval(), 3)
            tx.execute("INSERT INTO counts VALUES(98)")
            db.commit()
        finally:
            db.close()
        self.assertEqual(cur.execute("SELECT COUNT(*) FROM counts WHERE n = 98").fetchval(), 1)

    def test_statement_errors_come_back_at_execute(self):
        cur = self.db.cursor()
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("DELETE FROM nosuch")
        self.assertIn("ORA-00942", str(e.exception))
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("SELECT nosuch FROM road")
        self.assertIn("ORA-00904", str(e.exception))

    def test_catalog_functions(self):
        cur = self.db.cursor()
        tables = [r.table_name for r in cur.tables(tableType="TABLE")]
        self.assertIn("ROAD", tables)
        cols = [(r.column_name, r.type_name) for r in cur.columns(table="ROAD")]
        self.assertEqual(cols[0], ("ID", "NUMBER"))
        self.assertIn(("MEMO", "LONG"), cols)
        self.assertEqual([r.column_name for r in cur.primaryKeys("ROAD")], ["ID"])
        stats = [(r.index_name, r.column_name) for r in cur.statistics("ROAD") if r.index_name]
        self.assertEqual(len(stats), 1)
        self.assertEqual(stats[0][1], "ID")
        self.assertEqual([r.column_name for r in cur.rowIdColumns("ROAD")], ["ROWID"])
        cur.execute("CREATE PROCEDURE touch_road(p_id IN NUMBER) AS BEGIN UPDATE road SET ratio = ratio WHERE id = p_id; END;")
        self.assertIn("TOUCH_ROAD", [r.procedure_name for r in cur.procedures()])
        self.assertEqual([r.column_name for r in cur.procedureColumns(procedure="TOUCH_ROAD")], ["P_ID"])
        # each argument as the client describes it: INTEGER is NUMBER(38,0), NUMBER a double, CHAR one character
        cur.execute("CREATE PROCEDURE typed(a INTEGER, b NUMBER, c NUMBER(7,2), d VARCHAR2, e OUT CHAR) IS "
                    "BEGIN e := 'x'; END;")
        got = [(r.column_name, r.column_type, r.data_type, r.type_name, r.column_size, r.decimal_digits)
               for r in cur.procedureColumns(procedure="TYPED")]
        self.assertEqual(got, [("A", 1, 3, "NUMBER", 38, 0), ("B", 1, 8, "NUMBER", 38, None),
                               ("C", 1, 3, "NUMBER", 7, 2), ("D", 1, 12, "VARCHAR2", 4000, None),
                               ("E", 4, 1, "CHAR", 1, None)])
        types = {r.type_name for r in cur.getTypeInfo()}
        self.assertEqual(types, {"LONG RAW", "RAW", "LONG", "CHAR", "NUMBER", "DATE", "VARCHAR2"})
        date = [r for r in cur.getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP)][0]
        self.assertEqual(date.literal_suffix, "' }")

    def test_procedure_call_with_a_result_set(self):
        cur = self.db.cursor()
        cur.execute("CREATE TABLE staff(id NUMBER(3), name VARCHAR2(20))")
        cur.executemany("INSERT INTO staff VALUES(?, ?)", [(1, "ann"), (2, "bob"), (3, "cy")])
        cur.execute("CREATE PROCEDURE staff_from(p_min IN NUMBER, p_rows OUT SYS_REFCURSOR) AS BEGIN "
                    "OPEN p_rows FOR SELECT id, name FROM staff WHERE id >= p_min ORDER BY id; END;")
        with self.assertRaises(pyodbc.Error) as e:
            cur.execute("{call staff_from(?)}", 2)
        self.assertIn("Procedure Returns Results", str(e.exception))
        db = pyodbc.connect("DSN=ora7;PWD=tiger;PRR=1", autocommit=True)
        try:
            rs = db.cursor()
            rs.execute("{call staff_from(?)}", 2)
            self.assertEqual([tuple(r) for r in rs.fetchall()], [(2, "bob"), (3, "cy")])
            self.assertFalse(rs.nextset())
            rs.execute("{call staff_from(?)}", 3)
            self.assertEqual([tuple(r) for r in rs.fetchall()], [(3, "cy")])
        finally:
            db.close()


if __name__ == "__main__":
    unittest.main()
