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
        # 38 digits, or 31 where the server's decimals stop there (OpenIngres).
        digits = 31 if self.road.startswith("ingres") else 38
        cur = self.db.cursor()
        cur.execute(f"CREATE TABLE wide_rows (id integer, amount {self.column.replace('18,4', f'{digits},10')})")
        wide = [D("9" * (digits - 10) + "." + "9" * 10), D("-" + "1" * (digits - 10) + ".0123456789"),
                D("0.0000000001")]
        for i, v in enumerate(wide):
            cur.execute("INSERT INTO wide_rows (id, amount) VALUES (?, ?)", i, v)
        self.assertEqual([r[0] for r in cur.execute("SELECT amount FROM wide_rows ORDER BY id")], wide)
        self.assertEqual([r[0] for r in cur.execute("SELECT id FROM wide_rows ORDER BY amount")], [1, 2, 0])

    def test_a_value_too_wide_is_refused(self):
        cur = self.db.cursor()
        with self.assertRaises(pyodbc.Error):
            cur.execute("INSERT INTO money_rows (id, amount) VALUES (?, ?)", 300, D("123456789012345.5"))
        self.assertEqual(cur.execute("SELECT COUNT(*) FROM money_rows WHERE id = 300").fetchone()[0], 0)


for _road in LIBRARIES:
    globals()[f"Test_{_road}"] = type(f"Test_{_road}", (ExactDecimals, unittest.TestCase), {"road": _road})

if __name__ == "__main__":
    unittest.main(verbosity=2)
