"""The Oracle 8 driver through unixODBC and pyodbc against the embedded server: connecting with a data source
and with connection strings (short and long keywords), refusals with clear diagnostics, SQLGetInfo answers,
server versions compared as numbers, commit and roll back, the type table against SQLGetTypeInfo, and
SQLConfigDataSource reaching ConfigDSN (adding, changing and removing a data source, never writing a password).

Usage: pyodbc_test.py <libdrvamber.so> <zvdbadmin>. Writes everything in a scratch folder.
"""
import atexit
import ctypes
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

DRIVER = os.path.abspath(sys.argv.pop(1))
ADMIN = os.path.abspath(sys.argv.pop(1))
SCRATCH = tempfile.mkdtemp(prefix="zv-oracle-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)
DRIVER_NAME = "Oracle 8 (drvamber)"


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


def make_server(name, banner=None):
    """A data folder with SCOTT/tiger and a table T(N NUMBER)."""
    folder = os.path.join(SCRATCH, name)
    admin("init", folder)
    admin("adduser", folder, "SCOTT", stdin="tiger\n")
    script = os.path.join(SCRATCH, name + ".sql")
    with open(script, "w") as f:
        f.write("CREATE TABLE t(n NUMBER(9), s VARCHAR2(20), d DATE);\n")
    admin("sql", folder, "SCOTT", script, stdin="tiger\n")
    if banner is not None:
        admin("set", folder, "banner", banner)
    return folder


MAIN = make_server("main")
make_server("v10", "Oracle Database 10g Release 10.2.0.1.0 - Production")
make_server("v73", "Oracle7 Server Release 7.3.4.0.0 - Production")
make_server("nobanner", "Personal Oracle8 Lite")
with open(os.path.join(SCRATCH, "services"), "w") as f:
    for name in ("main", "v10", "v73", "nobanner"):
        f.write(f"{name.upper()}={os.path.join(SCRATCH, name)}\n")
with open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as f:
    f.write(f"[{DRIVER_NAME}]\nDriver={DRIVER}\nSetup={DRIVER}\n")
with open(os.path.join(SCRATCH, "odbc.ini"), "w") as f:
    f.write(f"[ora]\nDriver={DRIVER_NAME}\nServerName=MAIN\nLogonID=scott\n"
            f"[ora_wide]\nDriver={DRIVER_NAME}\nServerName=MAIN\nArraySize=99999\n")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)


def connect(text="DSN=ora;PWD=tiger", autocommit=False):
    return pyodbc.connect(text, autocommit=autocommit)


class Connecting(unittest.TestCase):
    def test_dsn_and_connection_strings_with_short_and_long_keywords(self):
        texts = (
            "DSN=ora;PWD=tiger",
            "DSN=ora;UID=SCOTT;PWD=tiger",
            f"DRIVER={{{DRIVER_NAME}}};SRVR=MAIN;UID=scott;PWD=tiger",
            f"DRIVER={{{DRIVER_NAME}}};ServerName=MAIN;LogonID=scott;Password=tiger;ArraySize=1000",
            f"DRIVER={{{DRIVER_NAME}}};SRVR={MAIN};UID=SCOTT;PWD=tiger;AS=500",
        )
        for text in texts:
            with connect(text) as c:
                self.assertEqual(c.cursor().execute("SELECT USER FROM dual").fetchone()[0], "SCOTT", text)

    def test_wrong_password_is_28000_with_the_server_text(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect("DSN=ora;PWD=lion")
        self.assertEqual(e.exception.args[0], "28000")
        self.assertIn("ORA-01017: invalid username/password; logon denied (1017)", e.exception.args[1])
        self.assertNotIn("lion", e.exception.args[1])

    def test_unknown_server_is_refused_with_the_server_text(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect(f"DRIVER={{{DRIVER_NAME}}};SRVR=NOWHERE;UID=SCOTT;PWD=tiger")
        self.assertEqual(e.exception.args[0], "HY000")
        self.assertRegex(e.exception.args[1], r"ORA-12154: TNS:could not resolve service name \((NOWHERE is not in the services file|no services file)")

    def test_array_size_beyond_sixteen_bits_is_refused(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect("DSN=ora_wide;UID=SCOTT;PWD=tiger")
        self.assertEqual(e.exception.args[0], "HY024")
        self.assertIn("99999", e.exception.args[1])
        with connect("DSN=ora_wide;UID=SCOTT;PWD=tiger;AS=65535"):
            pass

    def test_unreadable_banner_fails_with_a_diagnostic(self):
        with self.assertRaises(pyodbc.Error) as e:
            connect(f"DRIVER={{{DRIVER_NAME}}};SRVR=NOBANNER;UID=SCOTT;PWD=tiger")
        self.assertEqual(e.exception.args[0], "HY000")
        self.assertIn("Personal Oracle8 Lite", e.exception.args[1])


class Information(unittest.TestCase):
    def test_getinfo_answers(self):
        with connect() as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), "08.00.0005 Oracle 8.0.5.0.0")
            self.assertEqual(c.getinfo(pyodbc.SQL_SERVER_NAME), "MAIN")
            self.assertEqual(c.getinfo(pyodbc.SQL_DRIVER_NAME), "libdrvamber.so")
            self.assertEqual(c.getinfo(pyodbc.SQL_MULT_RESULT_SETS), False)  # "N"
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), 2)
            self.assertEqual(c.getinfo(pyodbc.SQL_MAX_COLUMNS_IN_TABLE), 1000)
            self.assertEqual(c.getinfo(pyodbc.SQL_MAX_COLUMNS_IN_ORDER_BY), 255)
            self.assertEqual(c.getinfo(pyodbc.SQL_SCROLL_OPTIONS), 1)
            self.assertEqual(c.getinfo(pyodbc.SQL_DESCRIBE_PARAMETER), False)
        text = f"DRIVER={{{DRIVER_NAME}}};SRVR=MAIN;UID=SCOTT;PWD=tiger;ESC=1;EDP=1;PRR=1;DIL=SQL_TXN_SERIALIZABLE"
        with connect(text) as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_SCROLL_OPTIONS), 19)
            self.assertEqual(c.getinfo(pyodbc.SQL_DESCRIBE_PARAMETER), True)
            self.assertEqual(c.getinfo(pyodbc.SQL_MULT_RESULT_SETS), True)  # "Y"
            self.assertEqual(c.getinfo(pyodbc.SQL_TXN_ISOLATION_OPTION), 8)

    def test_versions_are_compared_as_numbers(self):
        # 10.2 is newer than 8.0 (a text comparison would call it older); 7.3 is older.
        cases = (("V10", "10.02.0000 Oracle 10.2.0.1.0", 11, 1000), ("V73", "07.03.0004 Oracle 7.3.4.0.0", 8, 254))
        for server, version, types, max_columns in cases:
            with connect(f"DRIVER={{{DRIVER_NAME}}};SRVR={server};UID=SCOTT;PWD=tiger") as c:
                self.assertEqual(c.getinfo(pyodbc.SQL_DBMS_VER), version)
                self.assertEqual(len(c.cursor().getTypeInfo().fetchall()), types, server)
                self.assertEqual(c.getinfo(pyodbc.SQL_MAX_COLUMNS_IN_TABLE), max_columns)

    def test_type_table_against_sqlgettypeinfo(self):
        want = [
            ("BLOB", -4, 2147483647, "'", "'", None), ("RAW", -3, 2000, "'", "'", "max length"),
            ("CLOB", -1, 2147483647, "'", "'", None), ("CHAR", 1, 2000, "'", "'", "length"),
            ("NUMBER", 3, 38, None, None, "precision,scale"), ("NUMBER", 8, 15, None, None, None),
            ("DATE", 93, 19, "{ts '", "'}", None), ("VARCHAR2", 12, 4000, "'", "'", "max length"),
            ("LONG RAW", -4, 2147483647, "'", "'", None), ("LONG", -1, 2147483647, "'", "'", None),
            ("BFILE", -4, 2147483647, "'", "'", None),
        ]
        with connect() as c:
            rows = c.cursor().getTypeInfo().fetchall()
            got = [(r.type_name, r.data_type, r.column_size, r.literal_prefix, r.literal_suffix, r.create_params)
                   for r in rows]
            self.assertEqual(sorted(got, key=repr), sorted(want, key=repr))
            number = [r for r in rows if r.data_type == 3][0]
            # NUMBER's scale goes from -84 to 127; a negative minimum is a value, not NULL.
            self.assertEqual((number.minimum_scale, number.maximum_scale), (-84, 127))
            only_dates = c.cursor().getTypeInfo(pyodbc.SQL_TYPE_TIMESTAMP).fetchall()
            self.assertEqual([r.type_name for r in only_dates], ["DATE"])


class Transactions(unittest.TestCase):
    def setUp(self):
        with connect(autocommit=True) as c:
            c.cursor().execute("DELETE FROM t")

    def count(self):
        with connect() as other:
            return other.cursor().execute("SELECT count(*) FROM t").fetchone()[0]

    def test_commit_and_roll_back(self):
        with connect() as c:
            cur = c.cursor()
            cur.execute("INSERT INTO t(n, s) VALUES(?, ?)", 1, "one")
            self.assertEqual(cur.rowcount, 1)
            self.assertEqual(self.count(), 0)
            c.commit()
            self.assertEqual(self.count(), 1)
            cur.execute("INSERT INTO t(n, s) VALUES(2, 'two')")
            self.assertEqual(cur.execute("SELECT count(*) FROM t").fetchone()[0], 2)
            c.rollback()
            self.assertEqual(cur.execute("SELECT count(*) FROM t").fetchone()[0], 1)
        self.assertEqual(self.count(), 1)

    def test_autocommit_commits_each_statement(self):
        c = connect(autocommit=True)
        c.cursor().execute("INSERT INTO t(n) VALUES(3)")
        self.assertEqual(self.count(), 1)
        c.autocommit = False
        c.cursor().execute("INSERT INTO t(n) VALUES(4)")
        self.assertEqual(self.count(), 1)
        c.close()  # closing without a commit loses the insert
        self.assertEqual(self.count(), 1)
        with connect() as c:
            c.cursor().execute("INSERT INTO t(n) VALUES(5)")
            self.assertEqual(self.count(), 1)
            c.autocommit = True  # commits the open transaction
            self.assertEqual(self.count(), 2)

    def test_values_and_errors_round_trip(self):
        import datetime
        with connect(autocommit=True) as c:
            cur = c.cursor()
            stamp = datetime.datetime(2024, 2, 29, 13, 5, 9)
            cur.execute("INSERT INTO t VALUES(?, ?, ?)", 42, "O'Brien", stamp)
            row = cur.execute("SELECT n, s, d FROM t WHERE s = ?", "O'Brien").fetchone()
            self.assertEqual((row.N, row.S, row.D), (42, "O'Brien", stamp))
            with self.assertRaises(pyodbc.Error) as e:
                cur.execute("SELECT * FROM nosuch")
            self.assertEqual(e.exception.args[0], "42S02")
            self.assertIn("ORA-00942", e.exception.args[1])


    def test_date_literals_sysdate_and_date_arithmetic_come_back_as_dates(self):
        import datetime
        with connect(autocommit=True) as c:
            cur = c.cursor()
            cur.execute("INSERT INTO t VALUES(7, 'dates', {ts '2024-02-28 10:30:00'})")
            row = cur.execute("SELECT {d '2024-02-29'}, {ts '1999-12-31 23:59:59'}, d + 1, d - 1.5, "
                              "d - {d '2024-02-01'}, SYSDATE FROM t WHERE n = 7").fetchone()
            self.assertEqual(row[0], datetime.datetime(2024, 2, 29))
            self.assertEqual(row[1], datetime.datetime(1999, 12, 31, 23, 59, 59))
            self.assertEqual(row[2], datetime.datetime(2024, 2, 29, 10, 30))
            self.assertEqual(row[3], datetime.datetime(2024, 2, 26, 22, 30))
            self.assertAlmostEqual(float(row[4]), 27.4375)  # date minus date: days
            self.assertIsInstance(row[5], datetime.datetime)
            self.assertLess(abs(row[5] - datetime.datetime.now()), datetime.timedelta(days=2))
            kinds = [d[1] for d in cur.description]
            self.assertEqual(kinds[:4], [datetime.datetime] * 4)
            # TRUNC of a date is its day from midnight; {fn CURDATE()} the same day
            day, today = cur.execute("SELECT TRUNC(d + 0.6), {fn CURDATE()}, SYSDATE FROM t WHERE n = 7").fetchone()[:2]
            self.assertEqual(day, datetime.datetime(2024, 2, 29))
            self.assertEqual((today.hour, today.minute, today.second), (0, 0, 0))
            cur.execute("DELETE FROM t WHERE n = 7")

    def test_date_literal_text_for_a_date_argument_goes_as_a_date(self):
        import datetime
        with connect("DSN=ora;PWD=tiger;EnableDescribeParam=1", autocommit=True) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE stamped(d DATE, s VARCHAR2(40))")
            cur.execute("CREATE PROCEDURE stamp(p_d IN DATE, p_s IN VARCHAR2) AS BEGIN "
                        "INSERT INTO stamped VALUES (p_d, p_s); END;")
            cur.execute("{call stamp(?, ?)}", "{ts '2024-02-29 10:30:00'}", "{d '2024-01-01'}")
            cur.execute("{call stamp(?, ?)}", " 1999-12-31", "text")
            got = [tuple(r) for r in cur.execute("SELECT d, s FROM stamped ORDER BY d").fetchall()]
            # The VARCHAR2 argument keeps its text, the literal included.
            self.assertEqual(got, [(datetime.datetime(1999, 12, 31), "text"),
                                   (datetime.datetime(2024, 2, 29, 10, 30), "{d '2024-01-01'}")])
        # Without the option the text goes as it is: the server keeps no such date.
        with connect(autocommit=True) as c:
            cur = c.cursor()
            try:
                cur.execute("{call stamp(?, ?)}", "{ts '2024-02-29 10:30:00'}", "x")
            except pyodbc.Error:
                pass
            same = "SELECT COUNT(*) FROM stamped WHERE d = TO_DATE('2024-02-29 10:30:00', 'YYYY-MM-DD HH24:MI:SS')"
            self.assertEqual(cur.execute(same).fetchone()[0], 1)

    def test_max_and_min_of_a_date_column_by_group_come_back_as_the_stored_dates(self):
        import datetime
        stored = [(1, datetime.datetime(1980, 12, 17, 9, 15, 30)), (1, datetime.datetime(2024, 2, 29, 23, 59, 59)),
                  (2, datetime.datetime(1999, 12, 31, 0, 0, 1)), (3, None)]
        with connect(autocommit=True) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE hired(g NUMBER(3), d DATE)")
            cur.executemany("INSERT INTO hired VALUES (?, ?)", stored)
            rows = [tuple(r) for r in cur.execute(
                "SELECT g, MAX(d), MIN(d) AS first, NVL(MAX(d), {d '2000-01-01'}) FROM hired "
                "GROUP BY g ORDER BY g").fetchall()]
            self.assertEqual([d[1] for d in cur.description[1:]], [datetime.datetime] * 3)
            self.assertEqual(rows, [(1, stored[1][1], stored[0][1], stored[1][1]),
                                    (2, stored[2][1], stored[2][1], stored[2][1]),
                                    (3, None, None, datetime.datetime(2000, 1, 1))])
            self.assertEqual(cur.execute("SELECT MAX(d) FROM hired").fetchone()[0], stored[1][1])
            cur.execute("DROP TABLE hired")

class ParameterArrays(unittest.TestCase):
    """executemany with fast_executemany: each array goes to the driver whole (SQL_ATTR_PARAMSET_SIZE)."""

    def test_rows_come_back_exactly_with_nulls_in_every_position(self):
        import datetime
        from decimal import Decimal
        rows = [
            (None, Decimal("1.50"), 0.1, "first", datetime.datetime(2001, 1, 2, 3, 4, 5)),
            (2, None, 0.3, "second", datetime.datetime(1999, 12, 31, 23, 59, 59)),
            (3, Decimal("-9999999999.99"), None, "third", datetime.datetime(2024, 2, 29)),
            (4, Decimal("0.01"), -2.5e-7, None, datetime.datetime(1970, 1, 1, 12)),
            (5, Decimal("12345.6"), 1e100, "a name of thirty characters!!!", None),
        ] + [(n, Decimal(n) / 100, n * 0.5, f"row {n}", datetime.datetime(2000, 1, 1 + n % 28)) for n in range(6, 60)]
        with connect(autocommit=True) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE pa(id NUMBER(9), amount NUMBER(12,2), ratio NUMBER, name VARCHAR2(30), born DATE)")
            cur.fast_executemany = True
            cur.setinputsizes([(pyodbc.SQL_INTEGER, 9, 0), (pyodbc.SQL_DECIMAL, 12, 2), (pyodbc.SQL_DOUBLE, 15, 0),
                               (pyodbc.SQL_VARCHAR, 30, 0), (pyodbc.SQL_TYPE_TIMESTAMP, 19, 0)])
            cur.executemany("INSERT INTO pa VALUES (?, ?, ?, ?, ?)", rows)
            back = [tuple(r) for r in cur.execute("SELECT * FROM pa ORDER BY id NULLS FIRST").fetchall()]
            self.assertEqual(back, rows)
            cur.execute("DROP TABLE pa")

    def test_a_refused_row_leaves_the_rows_around_it(self):
        with connect(autocommit=False) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE pu(k NUMBER(9) UNIQUE, v VARCHAR2(10))")
            cur.fast_executemany = True
            cur.executemany("INSERT INTO pu VALUES (?, ?)", [(1, "a"), (2, "b"), (1, "again"), (3, None), (4, "d")])
            c.commit()
            self.assertEqual([tuple(r) for r in cur.execute("SELECT k, v FROM pu ORDER BY k").fetchall()],
                             [(1, "a"), (2, "b"), (3, None), (4, "d")])
            cur.execute("DROP TABLE pu")
            c.commit()


class Exports(unittest.TestCase):
    def test_marker_formatters_are_exported(self):
        lib = ctypes.CDLL(DRIVER)
        buffer = ctypes.create_string_buffer(8)
        lib.formatParameter(buffer, ctypes.c_ushort(12))
        self.assertEqual(buffer.value, b":V12")
        lib.formatCursorParameter(buffer, ctypes.c_ushort(65535))
        self.assertEqual(buffer.value, b":C65535")

class LongData(unittest.TestCase):
    def test_lobs_and_long_values_come_back_whole(self):
        with connect(autocommit=True) as c:
            cur = c.cursor()
            cur.execute("CREATE TABLE lobs(id NUMBER, c CLOB, b BLOB, l LONG)")
            cur.execute("INSERT INTO lobs VALUES(1, ?, ?, ?)", "clob text", b"\x00\x01\xff", "long text")
            big = "rpad('x', 30000, 'x') || rpad('y', 30000, 'y') || rpad('z', 30000, 'z')"
            cur.execute(f"INSERT INTO lobs VALUES(2, {big}, NULL, {big})")
            rows = cur.execute("SELECT id, c, b, l FROM lobs ORDER BY id").fetchall()
            self.assertEqual((rows[0].C, bytes(rows[0].B), rows[0].L), ("clob text", b"\x00\x01\xff", "long text"))
            want = "x" * 30000 + "y" * 30000 + "z" * 30000
            self.assertIsNone(rows[1].B)
            self.assertEqual(rows[1].C, want)
            self.assertEqual(rows[1].L, want)  # more than one piece, none lost


class Threads(unittest.TestCase):
    def test_threads_share_one_connection(self):
        import threading
        with connect(autocommit=True) as c:
            c.cursor().execute("DELETE FROM t")
            errors = []

            def work(k):
                try:
                    cur = c.cursor()
                    for i in range(25):
                        cur.execute("INSERT INTO t(n, s) VALUES(?, ?)", k * 100 + i, f"thread {k}")
                        cur.execute("SELECT count(*) FROM t WHERE s = ?", f"thread {k}").fetchone()
                except Exception as e:  # reported below
                    errors.append(e)

            threads = [threading.Thread(target=work, args=(k,)) for k in range(4)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(errors, [])
            self.assertEqual(c.cursor().execute("SELECT count(*) FROM t").fetchone()[0], 100)


class ConfigDataSource(unittest.TestCase):
    def setUp(self):
        self.odbcinst = ctypes.CDLL("libodbcinst.so.2")
        self.odbcinst.SQLConfigDataSource.argtypes = [ctypes.c_void_p, ctypes.c_ushort, ctypes.c_char_p,
                                                      ctypes.c_char_p]

    def config(self, request, attrs):
        blob = b"\0".join(a.encode() for a in attrs) + b"\0\0"
        return self.odbcinst.SQLConfigDataSource(None, request, DRIVER_NAME.encode(), blob)

    def odbc_ini(self):
        with open(os.environ["ODBCINI"]) as f:
            return f.read()

    def test_add_change_and_remove(self):
        self.assertTrue(self.config(1, ["DSN=added", "SRVR=MAIN", "UID=SCOTT", "PWD=secret", "Password=secret2"]))
        text = self.odbc_ini()
        self.assertIn("[added]", text)
        self.assertIn("ServerName", text)
        self.assertNotIn("secret", text)
        with connect("DSN=added;PWD=tiger") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_SERVER_NAME), "MAIN")
        self.assertTrue(self.config(2, ["DSN=added", "ServerName=V10", "PWD=secret3"]))
        self.assertNotIn("secret", self.odbc_ini())
        with connect("DSN=added;PWD=tiger") as c:
            self.assertEqual(c.getinfo(pyodbc.SQL_SERVER_NAME), "V10")
        self.assertTrue(self.config(3, ["DSN=added"]))
        self.assertNotIn("[added]", self.odbc_ini())


if __name__ == "__main__":
    unittest.main(verbosity=2)
