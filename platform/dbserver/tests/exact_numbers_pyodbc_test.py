"""Exact decimals through every database road: unixODBC, a driver, its client library and the embedded server.
Each road creates an 18,4 decimal column in its own dialect, inserts values with parameters (and one as a
literal), and reads them back with pyodbc: every digit must survive, also of the widest decimals the dialect has,
and a value too wide for the column must be refused, never stored changed.

Usage: exact_numbers_pyodbc_test.py <zvdbadmin> <name=library.so>... (oracle8, oracle7, sybase, sqlserver,
ingres, ingres2, sqlbase, progress). Writes everything in a scratch folder.
"""
import atexit
import decimal
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ADMIN = os.path.abspath(sys.argv[1])
LIBRARIES = dict(arg.split("=", 1) for arg in sys.argv[2:])
del sys.argv[1:]
SCRATCH = tempfile.mkdtemp(prefix="zv-exact-")
atexit.register(shutil.rmtree, SCRATCH, ignore_errors=True)


def admin(*args, stdin=None):
    subprocess.run([ADMIN, *args], input=stdin, text=True, check=True, capture_output=True)


# One road: the server's dialect, its user and password, the data source's settings and the column type.
ROADS = {
    "oracle8": ("oracle", "SCOTT", "tiger", "ServerName=ORACLE8\nLogonID=SCOTT\n", "NUMBER(18,4)"),
    "oracle7": ("oracle", "SCOTT", "tiger", "ServerName=ORACLE7\nLogonID=SCOTT\n", "NUMBER(18,4)"),
    "sybase": ("sybase", "pubs", "secret", "ServerName=SYBASE\nDatabase=pubs\n", "decimal(18,4)"),
    "sqlserver": ("sybase", "pubs", "secret", "ServerName=SQLSERVER\nDatabase=pubs\n", "decimal(18,4)"),
    "ingres": ("ingres", "pubs", "secret", "ServerName=INGRES\nDatabase=pubs\nLogonID=pubs\n", "decimal(18,4)"),
    "ingres2": ("ingres", "pubs", "secret", "ServerName=INGRES2\nDatabase=pubs\nLogonID=pubs\n", "decimal(18,4)"),
    "sqlbase": ("sqlbase", "SYSADM", "secret", "Database=SQLBASE\nServerName=SERVER1\n", "DECIMAL(18,4)"),
    "progress": ("progress", "sports", "secret",
                 "Database=sports\nOIDService=PROGRESS\nOIDHost=localhost\nDBPath=/db\nDatabaseOS=UNIX\n",
                 "decimal(18,4)"),
}

with open(os.path.join(SCRATCH, "services"), "w") as services, \
        open(os.path.join(SCRATCH, "odbcinst.ini"), "w") as inst, \
        open(os.path.join(SCRATCH, "odbc.ini"), "w") as ini:
    for road, library in LIBRARIES.items():
        dialect, user, password, settings, _ = ROADS[road]
        folder = os.path.join(SCRATCH, road)
        admin("init", folder, dialect)
        if road == "sqlserver":
            admin("set", folder, "banner", "Microsoft SQL Server  6.50 - 6.50.201")
        admin("adduser", folder, user, *(["--dba"] if road == "sqlbase" else []), stdin=password + "\n")
        services.write(f"{road.upper()}={folder}\n")
        inst.write(f"[{road} driver]\nDriver={os.path.abspath(library)}\nSetup={os.path.abspath(library)}\n")
        ini.write(f"[{road}]\nDriver={road} driver\n{settings}")
os.environ["ZV_DBSERVER_SERVICES"] = os.path.join(SCRATCH, "services")
os.environ["ODBCSYSINI"] = SCRATCH
os.environ["ODBCINI"] = os.path.join(SCRATCH, "odbc.ini")

import pyodbc  # noqa: E402  (after the environment that unixODBC reads)

pyodbc.pooling = False
D = decimal.Decimal
VALUES = [D("99999999999999.9999"), D("-99999999999999.9999"), D("0.0000"), D("0.0001"), D("-0.0001"),
          D("12345678901234.5678"), D("1.5000"), D("-7.1000"), D("0.5")]


class ExactDecimals:
    road = ""

    @classmethod
    def setUpClass(cls):
        _, user, password, _, column = ROADS[cls.road]
        cls.db = pyodbc.connect(f"DSN={cls.road};UID={user};PWD={password}", autocommit=True)
        cls.column = column
        cur = cls.db.cursor()
        cur.execute(f"CREATE TABLE money_rows (id integer, amount {column})")
        for i, v in enumerate(VALUES):
            cur.execute("INSERT INTO money_rows (id, amount) VALUES (?, ?)", i, v)

    @classmethod
    def tearDownClass(cls):
        cls.db.close()

    def test_values_come_back_exactly(self):
        got = self.db.cursor().execute("SELECT id, amount FROM money_rows ORDER BY id").fetchall()
        self.assertEqual([r[1] for r in got], VALUES)

    def test_order_comparison_and_sum_are_exact(self):
        cur = self.db.cursor()
        ordered = [r[0] for r in cur.execute("SELECT amount FROM money_rows ORDER BY amount").fetchall()]
        self.assertEqual(ordered, sorted(VALUES))
        # Two values a double cannot tell apart.
        cur.execute("INSERT INTO money_rows (id, amount) VALUES (?, ?)", 100, D("99999999999999.9998"))
        try:
            n = cur.execute("SELECT COUNT(*) FROM money_rows WHERE amount > ?", D("99999999999999.9998")).fetchone()
            self.assertEqual(n[0], 1)
            total = cur.execute("SELECT SUM(amount) FROM money_rows WHERE id >= 5").fetchone()[0]
            self.assertEqual(D(total), sum(VALUES[5:]) + D("99999999999999.9998"))
        finally:
            cur.execute("DELETE FROM money_rows WHERE id = 100")

    def test_a_literal_is_stored_exactly(self):
        cur = self.db.cursor()
        cur.execute("INSERT INTO money_rows (id, amount) VALUES (200, 99999999999999.9997)")
        try:
            got = cur.execute("SELECT amount FROM money_rows WHERE id = 200").fetchone()[0]
            self.assertEqual(got, D("99999999999999.9997"))
        finally:
            cur.execute("DELETE FROM money_rows WHERE id = 200")

    def test_the_widest_decimals_come_back_exactly(self):
        # 38 digits, 31 where the server's decimals stop there (OpenIngres), 50 for PROGRESS's DECIMAL.
        digits = 31 if self.road.startswith("ingres") else 50 if self.road == "progress" else 38
        cur = self.db.cursor()
        cur.execute(f"CREATE TABLE wide_rows (id integer, amount {self.column.replace('18,4', f'{digits},10')})")
        wide = [D("9" * (digits - 10) + "." + "9" * 10), D("-" + "1" * (digits - 10) + ".0123456789"),
                D("0.0000000001")]
        for i, v in enumerate(wide):
            cur.execute("INSERT INTO wide_rows (id, amount) VALUES (?, ?)", i, v)
        self.assertEqual([r[0] for r in cur.execute("SELECT amount FROM wide_rows ORDER BY id")], wide)
        self.assertEqual([r[0] for r in cur.execute("SELECT id FROM wide_rows ORDER BY amount")], [1, 2, 0])

    def test_a_decimal_of_no_declared_precision_keeps_the_dialects(self):
        if self.road.startswith("oracle"):
            self.skipTest("a NUMBER of no precision is a floating number")
        cur = self.db.cursor()
        cur.execute(f"CREATE TABLE bare_rows (id integer, amount {self.column.split('(')[0]})")
        wide = D("123456789012345678901234567890")
        if self.road == "progress":  # no default precision: any 38 digits
            cur.execute("INSERT INTO bare_rows (id, amount) VALUES (?, ?)", 1, wide)
            self.assertEqual(cur.execute("SELECT amount FROM bare_rows").fetchone()[0], wide)
            return
        with self.assertRaises(pyodbc.Error):
            cur.execute("INSERT INTO bare_rows (id, amount) VALUES (?, ?)", 1, wide)
        cur.execute("INSERT INTO bare_rows (id, amount) VALUES (?, ?)", 2, D("12345"))
        self.assertEqual([tuple(r) for r in cur.execute("SELECT id, amount FROM bare_rows")], [(2, D("12345"))])

    def test_a_described_decimal_carries_a_wider_value_whole(self):
        # The first select describes the column (5 digits); the literal of the second has 30.
        if self.road not in ("sybase", "sqlserver"):
            self.skipTest("checked on the roads over the Client-Library stand-in")
        cur = self.db.cursor()
        cur.execute(f"CREATE TABLE narrow_rows (amount {self.column.replace('18,4', '5,0')})")
        cur.execute("INSERT INTO narrow_rows (amount) VALUES (?)", D("12345"))
        got = [r[0] for r in cur.execute("SELECT amount FROM narrow_rows UNION ALL "
                                         "SELECT 123456789012345678901234567890")]
        self.assertEqual(got, [D("12345"), D("123456789012345678901234567890")])

    def test_a_value_too_wide_is_refused(self):
        cur = self.db.cursor()
        with self.assertRaises(pyodbc.Error):
            cur.execute("INSERT INTO money_rows (id, amount) VALUES (?, ?)", 300, D("123456789012345.5"))
        self.assertEqual(cur.execute("SELECT COUNT(*) FROM money_rows WHERE id = 300").fetchone()[0], 0)

    def test_arithmetic_keeps_every_digit(self):
        # +, -, * and unary minus on 18- and 38-digit decimals (50 on PROGRESS): exact, with the scale SQL gives the
        # result; past the dialect's widest digits its overflow error.
        digits = 31 if self.road.startswith("ingres") else 50 if self.road == "progress" else 38
        cur = self.db.cursor()
        wide = self.column.replace("18,4", f"{digits},0")
        cur.execute(f"CREATE TABLE sums (id integer, a {self.column}, b {wide})")
        big = D("9" * (digits - 1))
        cur.execute("INSERT INTO sums (id, a, b) VALUES (?, ?, ?)", 1, D("99999999999999.9999"), big)
        cases = [
            ("a + 0.0001", D("100000000000000.0000")),
            ("a - 99999999999999.9998", D("0.0001")),
            ("-a", D("-99999999999999.9999")),
            ("a * 2", D("199999999999999.9998")),
            ("a * -0.5", D("-49999999999999.99995")),
            ("(a - 1) * (a + 1)", D("9999999999999999979999999999.00000001")),
            ("b + 1", big + 1),
            ("-b - 1", -big - 1),
        ]
        if self.road.startswith("ingres"):  # the product needs 36 digits, more than OpenIngres keeps
            cases.remove(cases[5])
        for expression, expected in cases:
            got = cur.execute(f"SELECT {expression} FROM sums").fetchone()[0]
            self.assertEqual(D(str(got)), expected, expression)
        n = cur.execute("SELECT COUNT(*) FROM sums WHERE a * 2 > 199999999999999.9997").fetchone()[0]
        self.assertEqual(n, 1)
        if self.road.startswith("oracle"):
            # NUMBER rounds a result to its 39 or 40 digits rather than refusing it: these 39 are kept
            text = cur.execute("SELECT 'v' || TO_CHAR(b * 100) FROM sums").fetchone()[0]
            self.assertEqual(text[1:], str(big) + "00")
        elif not self.road.startswith("ingres"):
            with self.assertRaises(pyodbc.Error):
                cur.execute("SELECT b * 100 FROM sums").fetchall()
        cur.execute("UPDATE sums SET a = a - 0.0002 WHERE id = 1")
        self.assertEqual(cur.execute("SELECT a FROM sums").fetchone()[0], D("99999999999999.9997"))
        with self.assertRaises(pyodbc.Error):
            cur.execute("UPDATE sums SET a = a + 1 WHERE id = 1")
        self.assertEqual(cur.execute("SELECT a FROM sums").fetchone()[0], D("99999999999999.9997"))

    def test_an_expression_reads_back_every_digit(self):
        # The first row (0.5) has one place, the rows after it more. A client that describes a result column
        # from its first row (the Oracle clients) sees a decimal; the others describe it before any row and
        # read its digits as text.
        cur = self.db.cursor()
        got = cur.execute("SELECT amount * 1, -amount, SUM(amount) FROM money_rows GROUP BY id ORDER BY id DESC")
        rows = [tuple(r) for r in got]
        self.assertEqual(len(rows), len(VALUES))
        for (times, minus, total), value in zip(rows, reversed(VALUES)):
            if self.road.startswith("oracle"):
                for v in (times, minus, total):
                    self.assertIsInstance(v, D)
            self.assertEqual((D(str(times)), -D(str(minus)), D(str(total))), (value, value, value))

    def test_a_float_comes_back_as_the_same_float(self):
        # A float is bound as a double: a decimal keeps the digits that read back as that double (15, 16 or 17),
        # so 0.1 + 0.2 is not stored as 0.3. (31 digits: the widest OpenIngres decimal.)
        cur = self.db.cursor()
        cur.execute(f"CREATE TABLE float_rows (id integer, amount {self.column.replace('18,4', '31,20')})")
        values = [0.1 + 0.2, 1 / 3, -2 / 3, 123456789.12345679, -0.000123456789012345678, 0.1, -2.5]
        for i, v in enumerate(values):
            cur.execute("INSERT INTO float_rows (id, amount) VALUES (?, ?)", i, v)
        cur.execute("UPDATE float_rows SET amount = ? WHERE id = 5", 2 / 3)
        values[5] = 2 / 3
        self.assertEqual([float(r[0]) for r in cur.execute("SELECT amount FROM float_rows ORDER BY id")], values)

    def test_a_value_is_stored_at_its_columns_scale(self):
        # More places than the column's scale: rounded half away from zero (OpenIngres: cut), never kept whole.
        cut = self.road.startswith("ingres")
        cur = self.db.cursor()
        cases = [(D("1.23456"), D("1.2345") if cut else D("1.2346")),
                 (D("-1.23455"), D("-1.2345") if cut else D("-1.2346")),
                 (D("12345678901234.56785"), D("12345678901234.5678") if cut else D("12345678901234.5679"))]
        for i, (value, stored) in enumerate(cases):
            cur.execute("INSERT INTO money_rows (id, amount) VALUES (?, ?)", 400 + i, value)
        try:
            got = [r[0] for r in cur.execute("SELECT amount FROM money_rows WHERE id >= 400 ORDER BY id")]
            self.assertEqual(got, [stored for _, stored in cases])
            if not cut:  # rounded up past the precision: refused
                with self.assertRaises(pyodbc.Error):
                    cur.execute("INSERT INTO money_rows (id, amount) VALUES (?, ?)", 499, D("99999999999999.99995"))
        finally:
            cur.execute("DELETE FROM money_rows WHERE id >= 400")


for _road in LIBRARIES:
    globals()[f"Test_{_road}"] = type(f"Test_{_road}", (ExactDecimals, unittest.TestCase), {"road": _road})

if __name__ == "__main__":
    unittest.main(verbosity=2)
