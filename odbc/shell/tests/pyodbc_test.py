"""The test driver through unixODBC and pyodbc: connecting, statements, every common type both ways,
parameters and parameter arrays, long data in pieces, diagnostics, catalog functions and SQLConfigDataSource.

Usage: pyodbc_test.py <path of libdrvtest.so>. Writes its odbcinst.ini and odbc.ini in a scratch folder.
"""
import atexit
import ctypes
import datetime
import decimal
import os
import shutil
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-odbc-")
atexit.register(shutil.rmtree, SCRATCH, True)
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[ZVTest]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write("[zvtest]\nDriver=ZVTest\nDatabase=pydb\nArraySize=100\n"
            "[zvbad]\nDriver=ZVTest\nDatabase=pydb\nArraySize=lots\n")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)


def connect(text="DSN=zvtest", **kw):
    return pyodbc.connect(text, autocommit=True, **kw)


class Connecting(unittest.TestCase):
    def test_dsn_and_connection_string_reach_the_same_driver(self):
        for text in ("DSN=zvtest", f"DRIVER={{ZVTest}};DATABASE=pydb", "DSN=zvtest;DB=other"):
            with connect(text) as c:
                self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_NAME), "ZV Memory Table")
                self.assertEqual(c.getinfo(pyodbc.SQL_DRIVER_NAME), "libdrvtest.so")
        with connect("DSN=zvtest;DB=other") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "other")
        with connect("DSN=zvtest") as c:  # the value from odbc.ini
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "pydb")

    def test_bad_keyword_value_in_odbc_ini_fails_the_connection(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect("DSN=zvbad")
        self.assertIn("ArraySize", str(e.exception))
        with connect("DSN=zvbad;AS=10"):  # the connection string's short key wins over the profile
            pass

    def test_logon_failure_is_28000_with_the_native_code(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect("DSN=zvtest;UID=baduser;PWD=hunter2")
        self.assertEqual(e.exception.args[0], "28000")
        self.assertIn("(1017)", e.exception.args[1])
        self.assertNotIn("hunter2", e.exception.args[1])


class Statements(unittest.TestCase):
    def setUp(self):
        self.c = connect("DSN=zvtest;DB=stmts")
        self.cur = self.c.cursor()

    def tearDown(self):
        self.c.close()

    def test_select_gives_every_column_type(self):
        self.cur.execute("SELECT * FROM T WHERE ID = 1")
        row = self.cur.fetchone()
        self.assertEqual(row.ID, 1)
        self.assertEqual(row.NAME, "Ada")
        self.assertEqual(row.PRICE, decimal.Decimal("12.50"))
        self.assertEqual(row.BORN, datetime.date(1815, 12, 10))
        self.assertEqual(row.STAMP, datetime.datetime(2024, 1, 2, 3, 4, 5, 500000))
        self.assertEqual(row.DATA, b"\x01\x02\xff")
        self.assertIs(row.FLAG, True)
        self.assertEqual(row.RATIO, 0.25)
        self.assertEqual(row.NOTE, "first")
        self.assertIsNone(self.cur.fetchone())
        names = [d[0] for d in self.cur.description]
        self.assertEqual(names, ["ID", "NAME", "PRICE", "BORN", "STAMP", "DATA", "FLAG", "RATIO", "NOTE"])

    def test_parameters_round_trip_in_every_common_type(self):
        values = [
            42, -7, 2**40, "text", "ünïcødé ✓", "", 1.5, -0.125, decimal.Decimal("-1234.5678"),
            datetime.date(2001, 2, 3), datetime.datetime(2001, 2, 3, 4, 5, 6, 789000), b"\x00\x01\xfe",
            True, False, None,
        ]
        for v in values:
            self.cur.execute("SELECT ?", v)
            got = self.cur.fetchone()[0]
            self.assertEqual(got, v, repr(v))
            if v is not None:
                self.assertEqual(type(got), type(v), repr(v))

    def test_insert_with_parameters_then_select_and_delete(self):
        row = (10, "Zed", decimal.Decimal("3.25"), datetime.date(1999, 12, 31),
               datetime.datetime(1999, 12, 31, 23, 59, 59), b"\xAA\xBB", False, 6.5, None)
        self.cur.execute("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", *row)
        self.assertEqual(self.cur.rowcount, 1)
        self.cur.execute("SELECT * FROM T WHERE ID = ?", 10)
        self.assertEqual(tuple(self.cur.fetchone()), row)
        self.cur.execute("DELETE FROM T WHERE ID = ?", 10)
        self.assertEqual(self.cur.rowcount, 1)
        self.cur.execute("SELECT * FROM T WHERE ID = 10")
        self.assertIsNone(self.cur.fetchone())
        # deleting nothing: the driver answers SQL_NO_DATA, which pyodbc reads as no row changed
        self.cur.execute("DELETE FROM T WHERE ID = ?", 10)
        self.assertEqual(self.cur.rowcount, 0)

    def test_long_values_go_in_pieces_both_ways(self):
        text = "".join(chr(0x41 + i % 26) for i in range(300000)) + "é"
        self.cur.execute("INSERT INTO T VALUES (20, 'long', 1, '2000-01-01', '2000-01-01 00:00:00', NULL, 1, 0, ?)", text)
        self.cur.execute("SELECT * FROM T WHERE ID = 20")
        self.assertEqual(self.cur.fetchone().NOTE, text)
        self.cur.execute("SELECT ?", text)  # a long echo comes back through SQLGetData pieces too
        self.assertEqual(self.cur.fetchone()[0], text)
        blob = bytes(range(256)) * 400
        self.cur.execute("SELECT ?", blob)
        self.assertEqual(self.cur.fetchone()[0], blob)

    def test_parameter_arrays(self):
        self.cur.fast_executemany = True
        rows = [(100 + i, f"n{i}", decimal.Decimal(f"{i}.50"), datetime.date(2020, 1, 1 + i),
                 datetime.datetime(2020, 1, 1, 0, 0, i), b"x", i % 2 == 0, float(i), "note") for i in range(5)]
        self.cur.executemany("INSERT INTO T VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)", rows)
        for r in rows:
            self.cur.execute("SELECT * FROM T WHERE ID = ?", r[0])
            self.assertEqual(tuple(self.cur.fetchone()), r)

    def test_fetchmany_uses_row_sets(self):
        self.cur.execute("SELECT * FROM T")
        ids = [r.ID for r in self.cur.fetchmany(2)] + [r.ID for r in self.cur.fetchall()]
        self.assertEqual(ids[:3], [1, 2, 3])

    def test_diagnostics(self):
        with self.assertRaises(pyodbc.ProgrammingError) as e:
            self.cur.execute("SELECT * FROM NOSUCH")
        self.assertEqual(e.exception.args[0], "42S02")
        self.assertIn("NOSUCH", e.exception.args[1])
        with self.assertRaises(pyodbc.Error) as e:
            self.cur.execute("GIBBERISH")
        self.assertEqual(e.exception.args[0], "42000")
        with self.assertRaises(pyodbc.Error) as e:  # 70000 does not fit a 16-bit column type check: 22003
            self.cur.execute("INSERT INTO T VALUES (?, 'x', 1, '2000-01-01', '2000-01-01 00:00:00', NULL, 1, 0, NULL)",
                             "not a number")
        self.assertEqual(e.exception.args[0], "22018")
        self.cur.execute("WARN")
        self.assertTrue(any("01000" in m[0] for m in self.cur.messages))

    def test_escape_clauses_reach_the_driver(self):
        # The driver rewrites UCASE to UPPER, which its own little grammar then refuses: the message shows both.
        with self.assertRaises(pyodbc.Error) as e:
            self.cur.execute("SELECT {fn UCASE('abc')}")
        self.assertIn("SELECT UPPER('abc')", e.exception.args[1])
        self.assertEqual(self.c.cursor().execute("SELECT {d '2024-05-06'}").fetchone()[0], "2024-05-06")


class Catalog(unittest.TestCase):
    def setUp(self):
        self.c = connect("DSN=zvtest;DB=cat")
        self.cur = self.c.cursor()

    def tearDown(self):
        self.c.close()

    def test_tables_and_columns(self):
        tables = self.cur.tables(table="T%", tableType="TABLE,VIEW").fetchall()
        self.assertEqual([t.table_name for t in tables], ["T"])
        self.assertIn("executeTables", tables[0].remarks)
        self.assertEqual(self.cur.tables(tableType="VIEW").fetchall(), [])
        # A type list is split at commas only: "SYSTEM TABLE" is one type, quoted or not, and not a TABLE.
        for types in ("SYSTEM TABLE", "'SYSTEM TABLE'", " VIEW , SYSTEM TABLE "):
            self.assertEqual(self.cur.tables(tableType=types).fetchall(), [], types)
        for types in ("'VIEW','TABLE'", "SYSTEM TABLE, TABLE"):
            self.assertEqual(len(self.cur.tables(tableType=types).fetchall()), 1, types)
        cols = self.cur.columns(table="T", column="%A%").fetchall()
        self.assertEqual([c.column_name for c in cols], ["NAME", "STAMP", "DATA", "FLAG", "RATIO"])
        self.assertEqual(cols[0].data_type, 12)

    def test_other_catalog_functions_reach_their_hooks_with_their_arguments(self):
        self.assertEqual(self.cur.primaryKeys("T").fetchone()[3], "ID")
        row = self.cur.statistics("T", unique=True).fetchone()
        self.assertEqual((row[0], row[3], row[4]), ("executeStatistics", "T", "0"))
        row = self.cur.procedures(procedure="P%").fetchone()
        self.assertEqual((row[0], row[4]), ("executeProcedures", "P%"))
        row = self.cur.procedureColumns(procedure="Q").fetchone()
        self.assertEqual((row[0], row[4]), ("executeProcCols", "Q"))
        row = self.cur.foreignKeys(table="T", foreignTable="U").fetchone()
        self.assertEqual((row[0], row[3], row[4]), ("executeForeign", "T", "U"))
        row = self.cur.rowIdColumns("T").fetchone()
        self.assertEqual((row[0], row[4]), ("executeSpecial", "1"))

    def test_type_info_comes_from_the_drivers_table(self):
        types = {r.type_name: r.data_type for r in self.cur.getTypeInfo().fetchall()}
        self.assertEqual(types["DECIMAL"], 3)
        self.assertEqual(types["TIMESTAMP"], 93)
        only = self.cur.getTypeInfo(pyodbc.SQL_VARCHAR).fetchall()
        self.assertEqual([r.type_name for r in only], ["VARCHAR"])


class Setup(unittest.TestCase):
    def test_config_data_source_adds_changes_and_removes_without_a_password(self):
        inst = ctypes.CDLL("libodbcinst.so.2")
        inst.SQLConfigDataSource.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p, ctypes.c_char_p]
        attrs = b"DSN=cfgdsn\0Database=cfgdb\0PWD=topsecret\0Password=topsecret\0AS=77\0\0"
        self.assertTrue(inst.SQLConfigDataSource(None, 1, b"ZVTest", attrs))
        with open(os.environ["ODBCINI"]) as f:
            ini = f.read()
        self.assertIn("[cfgdsn]", ini)
        self.assertIn("cfgdb", ini)
        self.assertIn("77", ini)
        self.assertNotIn("topsecret", ini)
        with connect("DSN=cfgdsn") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "cfgdb")
        self.assertTrue(inst.SQLConfigDataSource(None, 2, b"ZVTest", b"DSN=cfgdsn\0Database=changed\0\0"))
        with connect("DSN=cfgdsn") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DATABASE_NAME), "changed")
        self.assertTrue(inst.SQLConfigDataSource(None, 3, b"ZVTest", b"DSN=cfgdsn\0\0"))
        with open(os.environ["ODBCINI"]) as f:
            self.assertNotIn("[cfgdsn]", f.read())
        self.assertFalse(inst.SQLConfigDataSource(None, 1, b"ZVTest", b"Database=noname\0\0"))


if __name__ == "__main__":
    result = unittest.main(verbosity=2, exit=False).result
    failed = len(result.failures) + len(result.errors)
    print(f"{result.testsRun - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)
